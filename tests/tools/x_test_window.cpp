// A tiny X client for the capture tests: maps top-level windows of given
// sizes on DISPLAY, sets their _NET_WM_PID, fills them with a pattern of
// coloured cells and optionally animates it. Prints each window id in
// decimal, one per line, then "ready" once everything is drawn; runs until
// killed.
//
//   x_test_window [--pid N] [--frame] [--cell PX] [--animate FPS]
//                 --window WxH[+X+Y] [--window ...]
//
// --frame puts every window inside a parent window (like a window manager's
// frame) at offset (7, 23), with a border of 3 pixels.
// The cell at column cx, row cy (cells of PX pixels, counted from the
// window's top-left, shifted by the frame number when animating) has the
// colour red = cx*37, green = cy*59, blue = (cx+cy)*23, each mod 256.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One requested window. The position is relative to the root and places the frame instead when
// --frame is given; id stays 0 until main creates the window.
struct WindowSpec {
  std::uint16_t width = 0, height = 0;
  std::int16_t x = 0, y = 0;
  xcb_window_t id = 0;
};

struct Options {
  // Defaults to this process; --pid makes the windows claim another one.
  std::uint32_t pid = static_cast<std::uint32_t>(::getpid());
  bool frame = false;
  int cell = 16;
  int animate_fps = 0;
  std::vector<WindowSpec> windows;
};

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "x_test_window: %s\n", what);
  std::exit(2);
}

WindowSpec parse_window(const char* s) {
  WindowSpec w;
  unsigned width = 0, height = 0;
  int x = 0, y = 0;
  // sscanf returns the number of fields read: "640x480" gives 2 and "640x480+10+20" gives 4, while
  // "640x480+10" gives 3 and is refused. %d takes a sign, so "+-5" means -5.
  int n = std::sscanf(s, "%ux%u+%d+%d", &width, &height, &x, &y);
  if (n != 2 && n != 4) die("bad --window, expected WxH or WxH+X+Y");
  w.width = static_cast<std::uint16_t>(width);
  w.height = static_cast<std::uint16_t>(height);
  w.x = static_cast<std::int16_t>(x);
  w.y = static_cast<std::int16_t>(y);
  return w;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Moves i onto the value, so the loop does not take it for an option next.
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) die("missing option value");
      return argv[++i];
    };
    if (a == "--pid") o.pid = static_cast<std::uint32_t>(std::strtoul(value(), nullptr, 10));
    else if (a == "--frame") o.frame = true;
    else if (a == "--cell") o.cell = std::atoi(value());
    else if (a == "--animate") o.animate_fps = std::atoi(value());
    else if (a == "--window") o.windows.push_back(parse_window(value()));
    else die("unknown option");
  }
  if (o.windows.empty()) die("no --window given");
  // Painter divides by the cell size, so it must be at least 1; atoi gives 0 for text that is not
  // a number.
  if (o.cell < 1) o.cell = 1;
  return o;
}

// Packs 8-bit channels into a pixel value of a true-colour visual.
std::uint32_t pixel_of(const xcb_visualtype_t& v, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  // Scales a channel to the width of its mask and moves it into place. With mask 0x07E0 (6 bits,
  // shift 5), 59 becomes 59 >> 2 = 14, then 14 << 5 = 0x1C0. An empty mask returns early because
  // its shift would be 32, which is undefined for a 32-bit value.
  auto place = [](std::uint32_t mask, std::uint8_t c) -> std::uint32_t {
    if (!mask) return 0;
    int shift = std::countr_zero(mask);
    int bits = std::popcount(mask);
    std::uint32_t value = bits >= 8 ? std::uint32_t{c} << (bits - 8) : std::uint32_t{c} >> (8 - bits);
    return (value << shift) & mask;
  };
  return place(v.red_mask, r) | place(v.green_mask, g) | place(v.blue_mask, b);
}

// The result points into the connection's setup data, so it lives as long as the connection.
const xcb_visualtype_t* root_visual(const xcb_screen_t* screen) {
  for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->visual_id == screen->root_visual) return v.data;
    }
  }
  return nullptr;
}

// Paints the pattern with one graphics context, created on the first window drawn. The others can
// share it because they have the same root and depth.
class Painter {
 public:
  Painter(xcb_connection_t* c, const xcb_visualtype_t& visual, int cell) : c_(c), visual_(visual), cell_(cell) {}

  // Only queues requests; the caller must flush or wait for a reply before they are sure to reach
  // the server.
  void draw(const WindowSpec& w, std::uint32_t frame) {
    if (!gc_) {
      gc_ = xcb_generate_id(c_);
      xcb_create_gc(c_, gc_, w.id, 0, nullptr);
    }
    // Rounds up so a partial cell is covered: width 100 with cells of 16 gives 115 / 16 = 7
    // columns, and the server clips the last one at the window's edge.
    const int cols = (w.width + cell_ - 1) / cell_;
    const int rows = (w.height + cell_ - 1) / cell_;
    for (int cy = 0; cy < rows; ++cy) {
      for (int cx = 0; cx < cols; ++cx) {
        // Adding the frame number moves the pattern one cell to the left per frame: column 0 of
        // frame 1 has the colour column 1 had in frame 0.
        const std::uint32_t sx = static_cast<std::uint32_t>(cx) + frame;
        const std::uint32_t sy = static_cast<std::uint32_t>(cy);
        std::uint32_t px = pixel_of(visual_, static_cast<std::uint8_t>(sx * 37), static_cast<std::uint8_t>(sy * 59),
                                    static_cast<std::uint8_t>((sx + sy) * 23));
        xcb_change_gc(c_, gc_, XCB_GC_FOREGROUND, &px);
        xcb_rectangle_t r{static_cast<std::int16_t>(cx * cell_), static_cast<std::int16_t>(cy * cell_),
                          static_cast<std::uint16_t>(cell_), static_cast<std::uint16_t>(cell_)};
        xcb_poly_fill_rectangle(c_, w.id, gc_, 1, &r);
      }
    }
  }

 private:
  xcb_connection_t* c_;
  // A reference, so the visual must outlive the painter.
  const xcb_visualtype_t& visual_;
  int cell_;
  xcb_gcontext_t gc_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  Options o = parse(argc, argv);
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  // xcb_connect returns a connection object even on failure, so the error has to be asked for.
  if (xcb_connection_has_error(c)) die("cannot connect to DISPLAY");
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // Steps to the screen that DISPLAY names, as in ":0.1".
  for (int i = 0; i < screen_number; ++i) xcb_screen_next(&it);
  xcb_screen_t* screen = it.data;
  const xcb_visualtype_t* visual = root_visual(screen);
  if (!visual) die("no root visual");

  const char* atom_name = "_NET_WM_PID";
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(atom_name), atom_name), nullptr);
  if (!atom) die("cannot intern _NET_WM_PID");

  for (WindowSpec& w : o.windows) {
    xcb_window_t parent = screen->root;
    std::int16_t x = w.x, y = w.y;
    std::uint16_t border = 0;
    if (o.frame) {
      // The child's position counts to the outside of its border, so a window asked for at +100+50
      // has its contents at 100+7+3 = 110, 50+23+3 = 76.
      xcb_window_t frame = xcb_generate_id(c);
      std::uint32_t bg = screen->black_pixel;
      xcb_create_window(c, XCB_COPY_FROM_PARENT, frame, screen->root, w.x, w.y, w.width + 20, w.height + 40, 0,
                        XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, &bg);
      xcb_map_window(c, frame);
      parent = frame;
      x = 7;
      y = 23;
      border = 3;
    }
    w.id = xcb_generate_id(c);
    // The values must follow the order of the mask bits: back pixel before event mask.
    std::uint32_t values[] = {screen->black_pixel, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w.id, parent, x, y, w.width, w.height, border,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK,
                      values);
    // Set before mapping, so whoever sees the window mapped also finds its pid.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w.id, atom->atom, XCB_ATOM_CARDINAL, 32, 1, &o.pid);
    xcb_map_window(c, w.id);
  }
  std::free(atom);

  Painter painter(c, *visual, o.cell);
  std::uint32_t frame = 0;
  for (const WindowSpec& w : o.windows) painter.draw(w, frame);
  // The server answers requests in order, so this reply arrives only after the drawing before it
  // has been processed; waiting for it also flushes the queue.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // everything drawn
  for (const WindowSpec& w : o.windows) std::printf("%u\n", w.id);
  std::printf("ready\n");
  // Output to a pipe is buffered in blocks and the loop below does not end by itself, so a reader
  // would otherwise wait for the ids.
  std::fflush(stdout);

  using Clock = std::chrono::steady_clock;
  const auto period = o.animate_fps > 0 ? std::chrono::nanoseconds(1'000'000'000 / o.animate_fps)
                                        : std::chrono::nanoseconds(0);
  auto next = Clock::now() + period;
  pollfd pfd{xcb_get_file_descriptor(c), POLLIN, 0};
  for (;;) {
    // Without animation poll sleeps until the server sends something.
    int timeout_ms = -1;
    if (o.animate_fps > 0) {
      // Truncates, so poll wakes early rather than late; with under a millisecond left the loop
      // spins until the frame is due.
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next - Clock::now()).count();
      timeout_ms = left > 0 ? static_cast<int>(left) : 0;
    }
    ::poll(&pfd, 1, timeout_ms);
    bool redraw = false;
    // Empties the queue, so several Expose events lead to a single redraw.
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
      // The top bit only marks events sent by another client.
      if ((ev->response_type & 0x7F) == XCB_EXPOSE) redraw = true;
      std::free(ev);
    }
    // A closed connection stays readable, so poll would return at once forever.
    if (xcb_connection_has_error(c)) return 1;
    if (o.animate_fps > 0 && Clock::now() >= next) {
      ++frame;
      // Counting from the planned time, not from now, keeps the average rate; after a delay the
      // missed frames follow one per pass.
      next += period;
      redraw = true;
    }
    if (redraw) {
      // An Expose alone repaints the current frame without advancing the pattern.
      for (const WindowSpec& w : o.windows) painter.draw(w, frame);
      xcb_flush(c);
    }
  }
}

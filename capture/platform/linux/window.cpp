/*
 * Finds the X window that belongs to a process id, and reads a window's bounds and the display
 * scale. resolve_window_handle parses the text and passes the id to find_window_for_pid, which
 * walks the tree from the root and keeps the largest window claiming that id. get_window_bounds
 * and display_scale_factor stand apart from that path. Lookup failures come back as results,
 * except inside the walk, where a window that cannot be read is passed over.
 */
#include "capture/platform/linux/window.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/log.hpp"
#include "core/text.hpp"

namespace tapeloom {
namespace {

constexpr std::string_view kLogTarget = "tapeloom_capture::platform::linux::window";

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Decimal text to u32 with the error texts the runner's users know: one
// leading "+" allowed, digits only, overflow reported at the digit that
// causes it.
Result<std::uint32_t> parse_u32(std::string_view s) {
  if (s.empty()) return fail("cannot parse integer from empty string");
  if (s.front() == '+') s.remove_prefix(1);
  // Catches a lone "+"; a second plus sign, as in "++5", fails as a digit below.
  if (s.empty()) return fail("invalid digit found in string");
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return fail("invalid digit found in string");
    // `value` is at most 0xFFFFFFFF before each step, so this cannot overflow 64 bits.
    // "4294967296" fails at its last digit, and in "99999999999x" the overflow is reported before
    // the "x" is reached.
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    if (value > 0xFFFFFFFFu) return fail("number too large to fit in target type");
  }
  return static_cast<std::uint32_t>(value);
}

bool display_set() { return std::getenv("DISPLAY") != nullptr; }

std::optional<double> positive_float_env(const char* name) {
  const char* text = std::getenv(name);
  // strtod would skip leading space, so it has to be refused beforehand.
  if (!text || !*text || is_space(text[0])) return std::nullopt;
  for (const char* p = text; *p; ++p) {
    if (*p == 'x' || *p == 'X') return std::nullopt;  // no hexadecimal floats
  }
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(text, &end);
  // The number must take up the whole text: "2dpi" stops at the "d" and counts as unset.
  if (end == text || *end != '\0') return std::nullopt;
  // strtod also accepts "inf" and "nan", and gives infinity for a number too large.
  if (!std::isfinite(v) || !(v > 0)) return std::nullopt;
  return v;
}

}  // namespace

Result<xcb_window_t> resolve_window_handle(std::string_view handle) {
  auto pid = parse_u32(trim_ascii_space(handle));
  if (!pid) return fail(std::move(pid.error()).context("invalid window handle (expected PID)"));
  if (*pid == 0) return fail("invalid PID: 0");
  return find_window_for_pid(*pid);
}

Result<xcb_window_t> find_window_for_pid(std::uint32_t pid) {
  if (!display_set()) {
    return fail(
        "DISPLAY is not set; Tapeloom on Linux needs an X11 display (Xorg or XWayland). For headless CI, install "
        "`xvfb` and run with CI=true (or TAPELOOM_XVFB=1) so the CLI can start Xvfb.");
  }
  auto conn = X11Connection::connect();
  if (!conn) return fail(std::move(conn.error()).context("cannot connect to X11 server"));

  constexpr std::string_view kAtom = "_NET_WM_PID";
  // The 0 lets the server create the atom if nobody has used it yet, so a display without such
  // windows ends in "no window found" and not in an atom error.
  auto cookie = xcb_intern_atom(conn->get(), 0, kAtom.size(), kAtom.data());
  xcb_generic_error_t* err = nullptr;
  XcbPtr<xcb_intern_atom_reply_t> atom(xcb_intern_atom_reply(conn->get(), cookie, &err));
  // A reply error is the caller's to free; taking it over here covers every return below.
  XcbPtr<xcb_generic_error_t> err_owner(err);
  if (!atom) {
    if (!err) return fail(x11_reply_error(*conn, nullptr));
    return fail("intern _NET_WM_PID: " + x11_error_text(*err));
  }

  std::optional<WindowCandidate> best;
  walk_window_tree(*conn, conn->root(), atom->atom, pid, best);
  if (best && best->area > 0) {
    log_info(kLogTarget, "found X11 window for PID {}: xid={}, area={}", pid, best->window, best->area);
    // Window ids are valid across the whole server, so this one still works after `conn` closes on
    // return.
    return best->window;
  }
  return fail("no on-screen window found for PID " + std::to_string(pid) +
              ". Is the app visible on an X11 display?");
}

void walk_window_tree(const X11Connection& conn, xcb_window_t window, xcb_atom_t net_wm_pid, std::uint32_t pid,
                      std::optional<WindowCandidate>& best) {
  xcb_connection_t* c = conn.get();
  XcbPtr<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr));
  if (!tree) return;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  int count = xcb_query_tree_children_length(tree.get());
  // With children first and a strict comparison at the end, an 800 x 600 child wins over a parent
  // of the same size that carries the same id.
  for (int i = 0; i < count; ++i) walk_window_tree(conn, children[i], net_wm_pid, pid, best);

  auto prop_cookie = xcb_get_property(c, 0, window, net_wm_pid, XCB_ATOM_CARDINAL, 0, 1);
  XcbPtr<xcb_get_property_reply_t> prop(xcb_get_property_reply(c, prop_cookie, nullptr));
  if (!prop) return;
  // A missing property has format 0, and one of another type comes back with no value bytes, so
  // both end here.
  if (prop->format != 32 || xcb_get_property_value_length(prop.get()) < 4) return;
  std::uint32_t value;
  std::memcpy(&value, xcb_get_property_value(prop.get()), sizeof value);
  if (value != pid) return;

  XcbPtr<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  // Windows one pixel wide or high never become candidates, so a candidate's area is at least 2 x
  // 2 = 4.
  if (!geo || geo->width <= 1 || geo->height <= 1) return;
  std::uint64_t area = std::uint64_t{geo->width} * geo->height;
  if (!best || area > best->area) best = WindowCandidate{window, area};
}

Result<WindowBounds> get_window_bounds(xcb_window_t window) {
  if (!display_set()) return fail("DISPLAY is not set");
  auto conn = X11Connection::connect();
  if (!conn) return fail(std::move(conn.error()));
  xcb_connection_t* c = conn->get();

  auto geo_cookie = xcb_get_geometry(c, window);
  // Geometry gives a position relative to the parent, which may be a window manager's frame, so
  // the window's own origin is translated to the root. Both requests go out before either reply is
  // awaited, which saves a round trip.
  auto pos_cookie = xcb_translate_coordinates(c, window, conn->root(), 0, 0);
  xcb_generic_error_t* err = nullptr;
  XcbPtr<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(c, geo_cookie, &err));
  XcbPtr<xcb_generic_error_t> geo_err(err);
  err = nullptr;
  XcbPtr<xcb_translate_coordinates_reply_t> pos(xcb_translate_coordinates_reply(c, pos_cookie, &err));
  XcbPtr<xcb_generic_error_t> pos_err(err);
  if (!geo) return fail(x11_reply_error(*conn, geo_err.get()));
  if (!pos) return fail(x11_reply_error(*conn, pos_err.get()));
  return WindowBounds{static_cast<double>(pos->dst_x), static_cast<double>(pos->dst_y),
                      static_cast<double>(geo->width), static_cast<double>(geo->height)};
}

double display_scale_factor() {
  // An unusable value counts as unset: GDK_SCALE=0 with QT_SCALE_FACTOR=1.5 gives 1.5.
  if (auto v = positive_float_env("GDK_SCALE")) return *v;
  if (auto v = positive_float_env("QT_SCALE_FACTOR")) return *v;
  return 1.0;
}

}  // namespace tapeloom

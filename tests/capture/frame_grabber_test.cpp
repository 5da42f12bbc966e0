#include "capture/platform/linux/frame_grabber.hpp"

#include <xcb/composite.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <thread>
#include <vector>

#include "capture/x_fixture.hpp"

namespace tapeloom {
namespace {

using testing::TestWindows;
using testing::XDisplay;

// A connection with `window` redirected off-screen, as the capture thread has.
X11Connection redirected(xcb_window_t window) {
  auto conn = X11Connection::connect();
  EXPECT_TRUE(conn) << conn.error().chain();
  xcb_composite_redirect_window(conn->get(), window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  xcb_flush(conn->get());
  return std::move(*conn);
}

// Largest difference of any colour channel between the frame and the
// helper's pattern (the fourth byte carries nothing).
int pattern_error(const CapturedFrame& f) {
  int worst = 0;
  for (std::uint32_t y = 0; y < f.height; ++y) {
    for (std::uint32_t x = 0; x < f.width; ++x) {
      const std::uint8_t* p = f.pixels.data() + y * f.stride + x * 4;
      auto want = testing::pattern_bgr(x, y);
      for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int{p[c]} - int{want[c]}));
    }
  }
  return worst;
}

std::vector<std::uint8_t> bytes_of(const CapturedFrame& f) { return {f.pixels.begin(), f.pixels.end()}; }

TEST(FrameGrabber, SharedMemoryAndGetImageGrabTheSameBytes) {
  struct Case {
    const char* name;
    std::string screen, extra;
    bool server_has_shm;
    int tolerance;  // 5/6/5-bit channels lose their low bits
  } cases[] = {
      {"24-bit", "640x480x24", "", true, 0},
      {"24-bit without MIT-SHM", "640x480x24", "-extension MIT-SHM", false, 0},
      {"16-bit", "640x480x16", "", true, 8},
  };
  for (const auto& c : cases) {
    XDisplay display(c.screen, c.extra);
    ASSERT_TRUE(display.ok()) << c.name;
    TestWindows app({"--window", "101x67+3+4"});
    ASSERT_TRUE(app.ready()) << c.name;
    X11Connection conn = redirected(app.id());

    FrameGrabber shm(conn, app.id());
    FrameGrabber plain(conn, app.id(), /*allow_shm=*/false);
    EXPECT_EQ(shm.uses_shm(), c.server_has_shm) << c.name;
    EXPECT_FALSE(plain.uses_shm());
    auto a = shm.grab_frame();
    auto b = plain.grab_frame();
    ASSERT_TRUE(a) << c.name << ": " << a.error().chain();
    ASSERT_TRUE(b) << c.name << ": " << b.error().chain();
    EXPECT_EQ(a->width, 100u);
    EXPECT_EQ(a->height, 66u);
    EXPECT_EQ(a->stride, 400u);
    EXPECT_EQ(bytes_of(*a), bytes_of(*b)) << c.name;
    EXPECT_LE(pattern_error(*a), c.tolerance) << c.name;
  }
}

TEST(FrameGrabber, HeldFramesSurviveTheNextGrabs) {
  XDisplay display;
  ASSERT_TRUE(display.ok());
  TestWindows app({"--window", "64x48", "--animate", "50"});
  ASSERT_TRUE(app.ready());
  X11Connection conn = redirected(app.id());
  for (bool allow_shm : {true, false}) {
    FrameGrabber grabber(conn, app.id(), allow_shm);
    // Frames queued for the encoder are held while the next ones are read.
    std::vector<CapturedFrame> held;
    std::vector<std::vector<std::uint8_t>> kept;
    for (int i = 0; i < 4; ++i) {
      // Each held frame shows a new picture: a grab that comes before the
      // window has moved on (its client is slow on a loaded machine) is let go.
      std::optional<CapturedFrame> frame;
      ASSERT_TRUE(testing::wait_until([&] {
        auto next = grabber.grab_frame();
        if (next && (kept.empty() || bytes_of(*next) != kept.back())) frame = std::move(*next);
        return frame.has_value();
      })) << "the window stood still";
      held.push_back(*frame);
      kept.push_back(bytes_of(*frame));
    }
    for (std::size_t i = 0; i < held.size(); ++i) EXPECT_EQ(bytes_of(held[i]), kept[i]) << "frame " << i;
    // A released frame's buffer is read into again rather than a new one.
    const std::uint8_t* reused = held.front().pixels.data();
    held.erase(held.begin());
    auto next = grabber.grab_frame();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->pixels.data(), reused);
    for (std::size_t i = 0; i < held.size(); ++i) EXPECT_EQ(bytes_of(held[i]), kept[i + 1]) << "frame " << i + 1;
  }
}

// The window gets a new off-screen pixmap when it is mapped again or resized;
// a grabber that kept reading the old one would show a still picture of the
// old size. Another client makes the changes, as a browser would.
TEST(FrameGrabber, FollowsTheWindowToItsNewPixmap) {
  XDisplay display;
  ASSERT_TRUE(display.ok());
  TestWindows app({"--window", "64x48", "--animate", "50"});
  ASSERT_TRUE(app.ready());
  X11Connection conn = redirected(app.id());
  auto other = X11Connection::connect();
  ASSERT_TRUE(other);
  xcb_connection_t* c = other->get();
  auto round_trip = [&] { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); };
  // Grabs until `done` holds for a frame, up to the hang deadline.
  auto grab_until = [](FrameGrabber& g, auto done) {
    return testing::wait_until([&] {
      auto f = g.grab_frame();
      return f && done(*f);
    });
  };
  for (bool allow_shm : {true, false}) {
    FrameGrabber grabber(conn, app.id(), allow_shm);
    ASSERT_TRUE(grabber.grab_frame());

    xcb_unmap_window(c, app.id());
    xcb_map_window(c, app.id());
    round_trip();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    auto before = grabber.grab_frame();
    ASSERT_TRUE(before) << before.error().chain();
    const auto still = bytes_of(*before);
    EXPECT_TRUE(grab_until(grabber, [&](const CapturedFrame& f) { return bytes_of(f) != still; }))
        << "the picture stood still after the window was mapped again";

    const std::uint32_t size[] = {allow_shm ? 80u : 64u, allow_shm ? 60u : 48u};
    xcb_configure_window(c, app.id(), XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    round_trip();
    EXPECT_TRUE(grab_until(grabber, [&](const CapturedFrame& f) { return f.width == size[0] && f.height == size[1]; }))
        << size[0] << "x" << size[1];
  }
}

TEST(FrameGrabber, BothPathsFailWithTheSameTexts) {
  XDisplay display;
  ASSERT_TRUE(display.ok());
  TestWindows app({"--window", "1x40", "--window", "64x48"});
  ASSERT_TRUE(app.ready());
  X11Connection conn = redirected(app.id(0));
  for (bool allow_shm : {true, false}) {
    FrameGrabber thin(conn, app.id(0), allow_shm);
    auto r = thin.grab_frame();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().chain(), "empty pixmap from composite");

    // Never redirected: there is no off-screen pixmap to name.
    FrameGrabber plain(conn, app.id(1), allow_shm);
    auto n = plain.grab_frame();
    ASSERT_FALSE(n);
    EXPECT_TRUE(n.error().chain().starts_with("BadMatch")) << n.error().chain();
  }
}

}  // namespace
}  // namespace tapeloom

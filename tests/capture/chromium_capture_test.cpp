// End to end against a real browser: Debian's chromium, headful on a private
// display, found by its process id and recorded for two seconds.
#include <gtest/gtest.h>
#include <xcb/composite.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

#include "capture/media_probe.hpp"
#include "capture/platform/linux/capture.hpp"
#include "capture/platform/linux/frame_grabber.hpp"
#include "capture/platform/linux/window.hpp"
#include "capture/x_fixture.hpp"
#include "core/output_tail.hpp"

namespace tapeloom {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Whether the window is mapped and a frame of it can be grabbed as the
// capture grabs it: redirected off-screen, on a connection of its own.
bool grabbable(xcb_window_t window) {
  auto conn = X11Connection::connect();
  if (!conn) return false;
  xcb_connection_t* c = conn->get();
  XcbPtr<xcb_get_window_attributes_reply_t> attrs(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
  if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE) return false;
  xcb_composite_redirect_window(c, window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  xcb_flush(c);
  FrameGrabber grabber(*conn, window);
  return static_cast<bool>(grabber.grab_frame());
}

TEST(ChromiumCapture, RecordsTheBrowserWindowOfAProcess) {
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed";
  testing::XDisplay display("1280x800x24");
  ASSERT_TRUE(display.ok());
  testing::TempDir profile;
  testing::TempDir sessions;

  // Kills the browser before the reader of its error output is joined.
  struct Browser {
    Child child;
    OutputTail err;
    explicit Browser(Child c) : child(std::move(c)), err(child.take_stderr()) {}
    ~Browser() { child.kill_and_reap(); }
  };
  auto launch = [&](int attempt) -> std::unique_ptr<Browser> {
    SpawnOptions o;
    o.program = "/usr/bin/chromium";
    o.args = {"--no-sandbox", "--test-type", "--disable-gpu", "--no-first-run", "--disable-background-networking",
              "--disable-component-update", "--disable-sync", "--window-position=0,0", "--window-size=900,700",
              "--user-data-dir=" + (profile / std::to_string(attempt)).string(),
              "data:text/html,<body style='background:%232a6;color:white;font:40px sans-serif'>tapeloom</body>"};
    o.out = Stdio::null;
    o.err = Stdio::pipe;
    o.own_process_group = true;  // its zygote and renderers go with it
    auto child = spawn(o);
    EXPECT_TRUE(child) << child.error().chain();
    return child ? std::make_unique<Browser>(std::move(*child)) : nullptr;
  };

  // Chromium shows a small leader window of its process before the browser
  // window; the lookup picks the browser window once it exists, and the
  // recording starts once that window is mapped and has been drawn into, which
  // a busy machine may take seconds after the window exists. A browser that
  // gives up early is started once more.
  std::unique_ptr<Browser> chromium;
  Result<xcb_window_t> window = fail("not looked up yet");
  Result<WindowBounds> bounds = fail("not looked up yet");
  bool viewable = false;
  std::string said;
  for (int attempt = 0; attempt < 2 && !viewable; ++attempt) {
    chromium = launch(attempt);
    ASSERT_TRUE(chromium);
    const std::string pid = std::to_string(chromium->child.pid());
    for (auto until = testing::deadline_in(); Clock::now() < until; std::this_thread::sleep_for(250ms)) {
      window = resolve_window_handle(pid);
      if (window) bounds = get_window_bounds(*window);
      viewable = window && bounds && bounds->width > 400 && bounds->height > 300 && grabbable(*window);
      if (viewable) break;
      if (auto ended = chromium->child.try_wait(); ended && *ended) break;
    }
    said = chromium->err.snapshot();
  }
  ASSERT_TRUE(window) << window.error().chain() << "\nchromium said: " << said;
  ASSERT_TRUE(bounds) << bounds.error().chain();
  ASSERT_GT(bounds->width, 400);
  ASSERT_GT(bounds->height, 300);
  ASSERT_TRUE(viewable) << "the browser window was never mapped and drawn\nchromium said: " << said;
  const auto width = static_cast<std::uint32_t>(bounds->width) & ~1u;
  const auto height = static_cast<std::uint32_t>(bounds->height) & ~1u;

  auto session = SessionDir::create(sessions.path(), "chromium");
  ASSERT_TRUE(session) << session.error().chain();
  // A browser window's first frame on a loaded machine may take longer than
  // the product's start limit, which this test is not about.
  auto handle = start_recording(*session, *window, 30, width, height, testing::kHangDeadline);
  ASSERT_TRUE(handle) << handle.error().chain();
  // The capture's clock starts once its thread has seen the first frame
  // written, which a loaded machine may delay past the start's return: the
  // wall clock is counted from a frame the loop wrote after it.
  ASSERT_TRUE(testing::wait_until([&] { return handle->frame_counter() >= 2; }));
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(2s);
  const auto t1 = Clock::now();
  auto stats = stop_capture(std::move(*handle));
  ASSERT_TRUE(stats) << stats.error().chain();

  const std::uint64_t written = stats->frames_captured + stats->frames_duplicated;
  EXPECT_GE(written, static_cast<std::uint64_t>(std::floor(std::chrono::duration<double>(t1 - t0).count() * 30)));
  EXPECT_GT(stats->frames_captured, 0u);
  auto info = testing::probe_video(session->intermediate_path());
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.width, width);
  EXPECT_EQ(info.height, height);
  EXPECT_EQ(info.frames, written);
}

}  // namespace
}  // namespace tapeloom

#include "capture/platform/linux/capture.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "capture/media_probe.hpp"
#include "capture/x_fixture.hpp"
#include "support/log_capture.hpp"

namespace tapeloom {
namespace {

using namespace std::chrono_literals;
using testing::is_redirected;
using testing::LogCapture;
using testing::TempDir;
using testing::TestWindows;
using testing::XDisplay;
using Clock = std::chrono::steady_clock;

constexpr const char* kCaptureLog = "tapeloom_capture::platform::linux::capture";

// Only the test of the start's limit starts a capture under the product's
// 5 s: a loaded machine may take longer for a window's first frame, and the
// others start theirs under the hang deadline.

SessionDir make_session(const TempDir& dir) {
  auto s = SessionDir::create(dir.path(), "session");
  EXPECT_TRUE(s) << s.error().chain();
  return *s;
}

TEST(Capture, RecordsTheWindowOnTheWallClock) {
  XDisplay display;
  ASSERT_TRUE(display.ok());
  TestWindows app({"--window", "321x201+5+5", "--animate", "30"});
  ASSERT_TRUE(app.ready());
  TempDir dir;
  SessionDir session = make_session(dir);
  LogCapture logs;

  const auto before_start = Clock::now();
  auto handle = start_recording(session, app.id(), 30, 320, 200, testing::kHangDeadline);
  ASSERT_TRUE(handle) << handle.error().chain();
  EXPECT_GE(handle->frame_counter(), 1u);  // the start waited for the first frame
  // So frame 0's moment, which the session's clock counts from, is known.
  const auto frame_zero = handle->frame_zero_at();
  ASSERT_TRUE(frame_zero.has_value());
  EXPECT_GE(*frame_zero, before_start);
  EXPECT_LE(*frame_zero, Clock::now());
  EXPECT_TRUE(is_redirected(app.id()));
  // The capture's clock starts once its thread has seen the first frame
  // written, which a loaded machine may delay past the start's return: the
  // wall clock is counted from a frame the loop wrote after it.
  ASSERT_TRUE(testing::wait_until([&] { return handle->frame_counter() >= 2; }));
  const auto t0 = Clock::now();
  std::this_thread::sleep_for(2s);
  const auto t1 = Clock::now();
  auto stats = stop_capture(std::move(*handle));
  ASSERT_TRUE(stats) << stats.error().chain();

  const auto elapsed = std::chrono::duration<double>(t1 - t0).count();
  const std::uint64_t written = stats->frames_captured + stats->frames_duplicated;
  EXPECT_GE(written, static_cast<std::uint64_t>(std::floor(elapsed * 30)));
  // How many of them are fresh grabs depends on how busy the machine is;
  // the copies keep the count on the wall clock.
  EXPECT_GE(stats->frames_captured, 1u);
  EXPECT_EQ(stats->frames_dropped, 0u);
  EXPECT_FALSE(is_redirected(app.id()));

  auto info = testing::probe_video(session.intermediate_path());
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.width, 320u);
  EXPECT_EQ(info.height, 200u);
  EXPECT_EQ(info.frames, written);

  EXPECT_EQ(logs.matching(fmt::format("INFO {}: starting X11 Composite capture loop window_id={} fps=30",
                                      kCaptureLog, app.id()))
                .size(),
            1u);
  EXPECT_EQ(logs.matching(fmt::format("INFO {}: capture finished frames_captured={} frames_duplicated={} "
                                      "frames_dropped=0",
                                      kCaptureLog, stats->frames_captured, stats->frames_duplicated))
                .size(),
            1u);
}

TEST(Capture, MissedTicksAreMadeUpWithCopies) {
  XDisplay display;
  ASSERT_TRUE(display.ok());
  TestWindows app({"--window", "64x48"});
  ASSERT_TRUE(app.ready());
  TempDir dir;
  auto writer = VideoWriter::create(dir / "intermediate.mov", 30, 64, 48);
  ASSERT_TRUE(writer);
  auto shared = std::make_shared<SharedVideoWriter>();
  shared->writer = std::move(*writer);

  auto handle = start_capture_thread(app.id(), 30, shared, testing::kHangDeadline);
  ASSERT_TRUE(handle) << handle.error().chain();
  // The capture's clock starts once its thread has seen the first frame
  // written, which a loaded machine may delay past the start's return: the
  // wall clock is counted from a frame the loop wrote after it.
  ASSERT_TRUE(testing::wait_until([&] { return handle->frame_counter() >= 2; }));
  const auto t0 = Clock::now();
  {
    // A writer that stalls for 2 s: 60 ticks pass without a write. A few new
    // frames wait for the encoder meanwhile (up to 8 of this size, one more
    // in the feed's hands and one at the hand-off); the other ticks are
    // copies.
    std::lock_guard stall(shared->mutex);
    std::this_thread::sleep_for(2000ms);
  }
  std::this_thread::sleep_for(500ms);
  const auto t1 = Clock::now();
  auto stats = stop_capture(std::move(*handle));
  ASSERT_TRUE(stats) << stats.error().chain();
  const std::uint64_t written = stats->frames_captured + stats->frames_duplicated;
  EXPECT_GE(stats->frames_duplicated, 45u);
  EXPECT_GE(written, static_cast<std::uint64_t>(std::floor(std::chrono::duration<double>(t1 - t0).count() * 30)));
  EXPECT_EQ(stats->frames_dropped, 0u);
  EXPECT_EQ(testing::probe_video(dir / "intermediate.mov").frames, written);
  std::lock_guard lock(shared->mutex);
  EXPECT_FALSE(shared->writer.has_value());  // the thread took and finished it
}

// ffmpeg that takes 1.5 s to start reads nothing meanwhile, and a frame
// larger than its pipe waits for it. The output counts from the moment ffmpeg
// took the first frame, so that wait is not written as copies.
TEST(Capture, TheClockStartsOnceTheEncoderHasTakenTheFirstFrame) {
  XDisplay display;
  ASSERT_TRUE(display.ok());
  TestWindows app({"--window", "640x480", "--animate", "30"});  // 1.2 MB frames
  ASSERT_TRUE(app.ready());
  std::string ffmpeg = testing::run_shell("command -v ffmpeg");
  ffmpeg = ffmpeg.substr(0, ffmpeg.find('\n'));
  ASSERT_FALSE(ffmpeg.empty());
  TempDir bin;
  // The moment the real ffmpeg starts, after the 1.5 s, on the system clock.
  const auto exec_time = bin / "exec_time";
  testing::write_script(bin.path(), "ffmpeg",
                        fmt::format("sleep 1.5\ndate +%s.%N > '{}'\nexec '{}' \"$@\"\n", exec_time.string(), ffmpeg));
  testing::PathPrepend path(bin.path());
  TempDir dir;
  SessionDir session = make_session(dir);

  // The fake's own 1.5 s and a loaded machine's slow ffmpeg would eat the
  // product's start limit, which this test is not about.
  auto handle = start_recording(session, app.id(), 30, 640, 480, testing::kHangDeadline);
  ASSERT_TRUE(handle) << handle.error().chain();
  std::this_thread::sleep_for(500ms);
  auto stats = stop_capture(std::move(*handle));
  const auto stopped = std::chrono::system_clock::now();
  ASSERT_TRUE(stats) << stats.error().chain();
  const std::uint64_t written = stats->frames_captured + stats->frames_duplicated;
  // Started from before ffmpeg's start-up, the clock would add the 45 ticks
  // of its 1.5 s. Counted from ffmpeg's own start, which comes before it took
  // the first frame, the bound does not depend on when this thread wakes; the
  // slack covers the rounding of the last ticks.
  const double since_exec =
      std::chrono::duration<double>(stopped.time_since_epoch()).count() - std::stod(testing::read_file(exec_time));
  EXPECT_LE(written, static_cast<std::uint64_t>(since_exec * 30) + 15);
  EXPECT_GE(stats->frames_captured, 2u);
  EXPECT_EQ(testing::probe_video(session.intermediate_path()).frames, written);
}

TEST(Capture, AStopBeforeTheFirstTickWritesNothing) {
  XDisplay display;
  ASSERT_TRUE(display.ok());
  TestWindows app({"--window", "64x48"});
  ASSERT_TRUE(app.ready());
  TempDir dir;
  auto writer = VideoWriter::create(dir / "intermediate.mov", 30, 64, 48);
  ASSERT_TRUE(writer);
  CaptureThreadArgs args{std::make_shared<FirstFrameLatch>(), std::make_shared<std::atomic<bool>>(true),
                         std::make_shared<SharedVideoWriter>(), std::make_shared<std::atomic<std::uint64_t>>(0),
                         app.id(), 30};
  args.writer->writer = std::move(*writer);
  auto latch = args.latch;
  auto shared = args.writer;
  auto stats = capture_loop(args);
  ASSERT_TRUE(stats) << stats.error().chain();
  EXPECT_EQ(*stats, CaptureStats{});
  EXPECT_TRUE(latch->is_set());
  EXPECT_FALSE(shared->writer.has_value());
  EXPECT_FALSE(is_redirected(app.id()));
}

TEST(Capture, AnOddWindowIsCapturedAtItsEvenSize) {
  XDisplay display;
  ASSERT_TRUE(display.ok());
  TestWindows app({"--window", "801x601"});
  ASSERT_TRUE(app.ready());
  TempDir dir;
  SessionDir session = make_session(dir);
  auto handle = start_recording(session, app.id(), 30, 800, 600, testing::kHangDeadline);
  ASSERT_TRUE(handle) << handle.error().chain();
  std::this_thread::sleep_for(300ms);
  auto stats = stop_capture(std::move(*handle));
  ASSERT_TRUE(stats) << stats.error().chain();
  auto info = testing::probe_video(session.intermediate_path());
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.width, 800u);
  EXPECT_EQ(info.height, 600u);
  EXPECT_EQ(info.frames, stats->frames_captured + stats->frames_duplicated);
}

TEST(Capture, FramesOfAnotherSizeThanTheEncoderNeverStartACapture) {
  XDisplay display;
  ASSERT_TRUE(display.ok());
  TestWindows app({"--window", "801x601"});
  ASSERT_TRUE(app.ready());
  TempDir dir;
  SessionDir session = make_session(dir);
  struct Case {
    std::uint32_t width, height;
    std::string error_prefix;
  } cases[] = {
      // Every frame is refused; nothing is written within the 5 s.
      {802, 600,
       "X11 capture produced no frames within 5s. Ensure the target window is visible and Xvfb is running if "
       "headless."},
      // The window's own odd size: ffmpeg refuses it, and says so when finished.
      {801, 601, "X11 capture failed before producing a frame: ffmpeg exited with exit status: 1: "},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    const auto t0 = Clock::now();
    auto handle = start_recording(session, app.id(), 30, c.width, c.height);
    ASSERT_FALSE(handle);
    EXPECT_GE(Clock::now() - t0, 5s);
    EXPECT_TRUE(handle.error().chain().starts_with(c.error_prefix)) << handle.error().chain();
    EXPECT_EQ(testing::count_children("ffmpeg"), 0);
    EXPECT_FALSE(is_redirected(app.id()));
    // Every tick is refused: its own frame, or the copies of a tick missed under load.
    std::size_t refused = 0;
    for (const char* write : {"write_frame", "write_frame (catch-up)"}) {
      refused += logs.matching(fmt::format("WARN {}: {} failed: frame size 800x600 does not match encoder {}x{} "
                                           "frame=0",
                                           kCaptureLog, write, c.width, c.height))
                     .size();
    }
    EXPECT_GE(refused, 100u);
  }
}

TEST(Capture, FailedStartsGiveTheirReasonAndLeaveNothingRunning) {
  XDisplay display;
  ASSERT_TRUE(display.ok());
  TestWindows app({"--window", "1x40", "--window", "64x48"});
  ASSERT_TRUE(app.ready());
  TempDir dir;
  SessionDir session = make_session(dir);
  struct Case {
    const char* name;
    std::optional<std::string> display;
    xcb_window_t window;
    std::uint32_t fps;
    std::string error_prefix;
  } cases[] = {
      {"no DISPLAY", std::nullopt, app.id(1), 30, "DISPLAY is not set; cannot capture without an X11 display"},
      {"unreachable display", "unix:" + (dir / "nothing").string(), app.id(1), 30,
       "X11 capture failed at startup: X11 connect failed: "},
      {"window that does not exist", display.name(), 0x7fffff, 30,
       "X11 capture failed at startup: composite_redirect_window: BadWindow"},
      {"one pixel wide window", display.name(), app.id(0), 30,
       "X11 capture failed at startup: Screen capture failed — no frames could be captured.\nEnsure the target "
       "window is visible and Xvfb is running if headless."},
      {"no frame rate", display.name(), app.id(1), 0,
       "X11 capture failed at startup: capture rate must be at least 1 frame per second"},
      {"a million frames a second", display.name(), app.id(1), 1'000'000,
       "X11 capture failed at startup: capture rate must be at most 120 frames per second"},
  };
  for (const auto& c : cases) {
    LogCapture logs;
    testing::ScopedEnv env("DISPLAY", c.display);
    // Each fails for a reason of its own, which comes however long a loaded
    // machine takes to find it.
    auto handle = start_recording(session, c.window, c.fps, 64, 48, testing::kHangDeadline);
    ASSERT_FALSE(handle) << c.name;
    EXPECT_TRUE(handle.error().chain().starts_with(c.error_prefix)) << c.name << ": " << handle.error().chain();
    EXPECT_EQ(testing::count_children("ffmpeg"), 0) << c.name;
    if (c.window == app.id(0)) {
      // Only the first of a run of failed grabs is reported.
      EXPECT_EQ(logs.matching(fmt::format("WARN {}: capture failed: empty pixmap from composite frame=0",
                                          kCaptureLog))
                    .size(),
                1u);
    }
  }
  EXPECT_FALSE(is_redirected(app.id(0)));
  EXPECT_FALSE(is_redirected(app.id(1)));
}

TEST(Capture, ADroppedHandleStopsTheCaptureAndItsEncoder) {
  XDisplay display;
  ASSERT_TRUE(display.ok());
  TestWindows app({"--window", "64x48"});
  ASSERT_TRUE(app.ready());
  TempDir dir;
  SessionDir session = make_session(dir);
  {
    auto handle = start_recording(session, app.id(), 30, 64, 48, testing::kHangDeadline);
    ASSERT_TRUE(handle) << handle.error().chain();
    ASSERT_TRUE(testing::wait_until([&] { return handle->frame_counter() >= 5; }));
    ASSERT_EQ(testing::count_children("ffmpeg"), 1);
  }
  EXPECT_EQ(testing::count_children("ffmpeg"), 0);
  EXPECT_FALSE(is_redirected(app.id()));
  auto info = testing::probe_video(session.intermediate_path());
  EXPECT_TRUE(info.ok);  // stopped, not killed: the file is complete
  EXPECT_GE(info.frames, 5u);
}

TEST(Capture, AWindowThatGoesAwayEndsTheCaptureWithItsFramesKept) {
  XDisplay display;
  ASSERT_TRUE(display.ok());
  TestWindows app({"--window", "64x48"});
  ASSERT_TRUE(app.ready());
  TempDir dir;
  SessionDir session = make_session(dir);
  LogCapture logs;
  auto handle = start_recording(session, app.id(), 30, 64, 48, testing::kHangDeadline);
  ASSERT_TRUE(handle) << handle.error().chain();
  std::this_thread::sleep_for(300ms);
  app.kill();  // the window is destroyed with its client
  // 30 failed ticks take a second, or longer on a loaded machine; then the
  // thread ends by itself, before anyone stops it.
  ASSERT_TRUE(testing::wait_until(
      [&] { return !logs.matching(fmt::format("INFO {}: capture finished ", kCaptureLog)).empty(); }));
  auto stats = stop_capture(std::move(*handle));
  ASSERT_TRUE(stats) << stats.error().chain();
  EXPECT_GE(stats->frames_duplicated, 29u);
  auto failed = logs.matching(fmt::format("WARN {}: capture failed: ", kCaptureLog));
  EXPECT_EQ(failed.size(), 1u);
  EXPECT_EQ(logs.matching(fmt::format("WARN {}: capture failed 30 consecutive times after {} frames, stopping",
                                      kCaptureLog, stats->frames_captured))
                .size(),
            1u);
  EXPECT_EQ(testing::probe_video(session.intermediate_path()).frames,
            stats->frames_captured + stats->frames_duplicated);
}

}  // namespace
}  // namespace tapeloom

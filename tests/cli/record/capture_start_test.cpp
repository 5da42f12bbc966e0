/*
 * Checks how a capture is started, from the sizes in the job to retries, the watchdog and the
 * first metadata records. make_capture_start_job combines a start message with the window's
 * bounds, and the start functions then run the job on a capture layer. ScriptedLayer fails or
 * delays on demand and needs no display; the last test records a real window instead. Tests that
 * start a capture first unset TAPELOOM_TEST_CAPTURE_START_FAIL, the variable that
 * injected_capture_start_failures reads, so that a value from outside cannot disturb them.
 */
#include "cli/record/capture_start.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "capture/x_fixture.hpp"
#include "cli/capture_output.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Has a frame from the outset and stops without error, so that only the start itself can go wrong.
class ScriptedCapture final : public SessionCapture {
 public:
  std::uint64_t frame_counter() const override { return 1; }
  Result<CaptureStats> stop() override { return CaptureStats{1, 0, 0}; }
};

// Fails its first `failures` starts with `text`, then starts.
class ScriptedLayer final : public CaptureLayer {
 public:
  ScriptedLayer(int failures, std::string text, std::chrono::milliseconds delay = {})
      : failures_(failures), text_(std::move(text)), delay_(delay) {}
  Result<xcb_window_t> resolve_window_handle(std::string_view) override { return 1; }
  double display_scale_factor() override { return 1.0; }
  Result<WindowBounds> get_window_bounds(xcb_window_t) override { return WindowBounds{0, 0, 800, 600}; }
  Result<std::unique_ptr<SessionCapture>> start_recording(const SessionDir&, xcb_window_t, std::uint32_t,
                                                          std::uint32_t, std::uint32_t) override {
    // The delay comes before the count, so a start that is still sleeping does not show in calls
    // yet.
    std::this_thread::sleep_for(delay_);
    // Compares the count before this call: with 3 failures, the first three starts fail and the
    // fourth succeeds.
    if (calls++ < failures_) return fail(text_);
    return std::unique_ptr<SessionCapture>(new ScriptedCapture);
  }
  // Atomic because a start under the watchdog can still be running on another thread after the
  // test has gone on.
  std::atomic<int> calls{0};

 private:
  int failures_;
  std::string text_;
  std::chrono::milliseconds delay_;
};

// pointer_coarse is set and mobile_ua is not, so the geometry checks can tell a copied value from
// an absent one.
client::Start start_message(std::optional<std::uint32_t> w, std::optional<std::uint32_t> h) {
  client::Start m;
  m.session_id = "s";
  m.window_handle = "1";
  m.playwright_inner_width = w;
  m.playwright_inner_height = h;
  m.pointer_coarse = true;
  return m;
}

// With an inner size the page keeps 1280x720, while the geometry holds it in device pixels: times
// the scale of 2, that is 2560x1440. The window itself is not scaled; 1281.7 is cut to 1281 for
// the geometry and then lowered to the even 1280 for the encoder, as 841 is to 840.
TEST(CaptureStartJob, PageSizeAndGeometryFollowTheInnerSizeOrTheWindow) {
  const WindowBounds bounds{0, 0, 1281.7, 841};
  auto with_inner = make_capture_start_job(start_message(1280, 720), 7, 2.0, bounds, {}, "/out", 30, nullptr);
  EXPECT_EQ(with_inner.page_width, 1280);
  EXPECT_EQ(with_inner.page_height, 720);
  EXPECT_EQ(with_inner.geometry.playwright_inner_width_px, 2560u);
  EXPECT_EQ(with_inner.geometry.playwright_inner_height_px, 1440u);
  EXPECT_FALSE(with_inner.geometry.window_crop_insets);
  EXPECT_EQ(with_inner.geometry.width, 1281u);
  EXPECT_EQ(with_inner.geometry.height, 841u);
  EXPECT_EQ(with_inner.geometry.pointer_coarse, true);
  EXPECT_FALSE(with_inner.geometry.mobile_ua);
  EXPECT_EQ(with_inner.enc_width, 1280u);  // the window's own pixels rounded down to even
  EXPECT_EQ(with_inner.enc_height, 840u);

  // The inner size counts only when both numbers are present and above zero. Half a size is
  // treated like none: the page size then follows the window, and the geometry gets crop insets in
  // place of the inner size.
  for (auto inner : {std::pair<std::optional<std::uint32_t>, std::optional<std::uint32_t>>{std::nullopt, 720},
                     {1280, 0}}) {
    auto job = make_capture_start_job(start_message(inner.first, inner.second), 7, 2.0, kFallbackWindowBounds, {},
                                      "/out", 30, nullptr);
    EXPECT_EQ(job.page_width, 1280);
    EXPECT_EQ(job.page_height, 760);
    ASSERT_TRUE(job.geometry.window_crop_insets);
    EXPECT_EQ(job.geometry.window_crop_insets->top, 84u);
    EXPECT_FALSE(job.geometry.playwright_inner_width_px);
  }
}

// A single plus sign is accepted, but a minus sign, trailing text and a number beyond 64 bits all
// count as no value. "0" is still a number, distinct from an unset variable.
TEST(InjectedCaptureStartFailures, OnlyAnUnsignedNumberCounts) {
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"1", 1}, {"+3", 3}, {"0", 0}, {"word", std::nullopt}, {"3x", std::nullopt}, {"-1", std::nullopt},
      {"", std::nullopt}, {"++1", std::nullopt}, {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    ScopedEnv env("TAPELOOM_TEST_CAPTURE_START_FAIL", text);
    EXPECT_EQ(injected_capture_start_failures(), expected) << text;
  }
  ScopedEnv unset("TAPELOOM_TEST_CAPTURE_START_FAIL", std::nullopt);
  EXPECT_EQ(injected_capture_start_failures(), std::nullopt);
}

// The second argument spreads the pause, in milliseconds, above a fixed base. After the first
// attempt 999999999 % 2000 is 1999, so the longest pause is 2999; after the second, the base is
// 3000 and a spread of 4999 is added in full.
TEST(RetryPause, GrowsAfterTheSecondAttempt) {
  EXPECT_EQ(retry_pause(1, 0).count(), 1000);
  EXPECT_EQ(retry_pause(1, 999'999'999).count(), 1000 + 999'999'999 % 2000);
  EXPECT_EQ(retry_pause(2, 0).count(), 3000);
  EXPECT_EQ(retry_pause(2, 4999).count(), 7999);
}

// Owns the run directory in which job creates the session directory, so it must outlive the
// started capture. The session name is fixed, and each test calls job once.
struct StartFixture {
  TempDir run;
  std::shared_ptr<Ui> ui = std::make_shared<Ui>(false, UiMode{});
  CaptureStartJob job(std::optional<JsonValue> config = std::nullopt) {
    auto dir = create_owned_session_dir(run.path(), "s");
    auto m = start_message(std::nullopt, std::nullopt);
    m.config = std::move(config);
    return make_capture_start_job(m, 1, 1.0, WindowBounds{0, 0, 800, 600}, *dir, "/out", 30, ui);
  }
};

// The layer would fail three times, so any retry would raise the count above 1. The empty standard
// output shows that no retry was announced either.
TEST(StartCaptureWithRetries, AFailureThatNamesAPermissionIsNotRetried) {
  StartFixture f;
  ScopedEnv unset("TAPELOOM_TEST_CAPTURE_START_FAIL", std::nullopt);
  ScriptedLayer layer(3, "X server: Permission denied");
  testing::CaptureFd out(STDOUT_FILENO);
  auto started = start_capture_with_retries(f.job(), layer);
  EXPECT_EQ(out.take(), "");
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().chain(), "X server: Permission denied");
  EXPECT_EQ(layer.calls.load(), 1);
}

TEST(StartCaptureWithRetries, AStaleMetadataFileIsEmptiedBeforeTheFirstRecords) {
  StartFixture f;
  ScopedEnv unset("TAPELOOM_TEST_CAPTURE_START_FAIL", std::nullopt);
  auto job = f.job(JsonValue(JsonObject{}));
  // The old content is far longer than the new records. If the file were only overwritten from its
  // start, a tail of x would remain behind them.
  testing::write_file(job.dir.dir.metadata_path(), std::string(20000, 'x') + "\n");
  ScriptedLayer layer(0, "");
  auto started = start_capture_with_retries(std::move(job), layer);
  ASSERT_TRUE(started) << started.error().chain();
  // Records may still sit in the writer, so they have to be flushed before the file is read.
  ASSERT_TRUE(flush_metadata(started->writer));
  const std::string text = testing::read_file(started->dir.dir.metadata_path());
  EXPECT_TRUE(text.starts_with(R"({"type":"geometry","frame":0,"width":800,"height":600,)")) << text;
  EXPECT_NE(text.find("\n{\"type\":\"config\"}\n"), std::string::npos) << text;
  // Works only while the new records contain no x themselves. A key or value with that letter
  // would fail here although the file was emptied.
  EXPECT_EQ(text.find('x'), std::string::npos);
}

TEST(StartCaptureWithWatchdog, AStartThatHangsIsGivenUp) {
  StartFixture f;
  ScopedEnv unset("TAPELOOM_TEST_CAPTURE_START_FAIL", std::nullopt);
  // Shared because the abandoned start goes on using the layer after the watchdog has returned. It
  // sleeps 500 ms against a limit of 50 ms; once it ends, the test holds the only reference again.
  auto layer = std::make_shared<ScriptedLayer>(0, "", std::chrono::milliseconds(500));
  auto started = start_capture_with_watchdog(f.job(), layer, std::chrono::milliseconds(50));
  ASSERT_FALSE(started);
  EXPECT_EQ(started.error().chain(), "capture startup watchdog fired after 60s — capture layer wedged");
  // The abandoned start ends on its own and lets go of the layer.
  EXPECT_TRUE(testing::wait_until([&] { return layer.use_count() == 1; }));
}

// On X11 the window is already in device pixels: a display scale factor
// changes the geometry record, never the size of the frames the encoder gets.
TEST(StartCaptureWithRetries, AScaledDisplayRecordsTheWindowAtItsOwnSize) {
  testing::XDisplay display;
  ASSERT_TRUE(display.ok());
  // Both sides are odd on purpose, so the video must come out at the even size of 320x200.
  testing::TestWindows app({"--window", "321x201"});
  ASSERT_TRUE(app.ready());
  ScopedEnv unset("TAPELOOM_TEST_CAPTURE_START_FAIL", std::nullopt);
  // Removed so that GDK_SCALE alone decides the scale factor.
  ScopedEnv qt("QT_SCALE_FACTOR", std::nullopt);
  for (const char* scale : {"2", "1.5"}) {
    ScopedEnv gdk("GDK_SCALE", scale);
    TempDir run;
    // A loaded machine may take longer than the product's 5 s for the
    // window's first frame, and the retry that follows is not this test's.
    auto layer = x11_capture_layer(testing::kHangDeadline);
    auto bounds = layer->get_window_bounds(app.id());
    ASSERT_TRUE(bounds) << bounds.error().chain();
    auto dir = create_owned_session_dir(run.path(), "s");
    ASSERT_TRUE(dir) << dir.error().chain();
    auto job = make_capture_start_job(start_message(std::nullopt, std::nullopt), app.id(),
                                      layer->display_scale_factor(), *bounds, *dir, "/out", 30,
                                      std::make_shared<Ui>(false, UiMode{}));
    EXPECT_EQ(job.geometry.scale_factor, std::stod(scale));
    testing::CaptureFd out(STDOUT_FILENO);
    auto started = start_capture_with_retries(std::move(job), *layer);
    EXPECT_EQ(out.take(), "") << scale;  // no retry
    ASSERT_TRUE(started) << scale << ": " << started.error().chain();
    // The capture is stopped before ffprobe looks at the recording.
    auto stats = started->capture->stop();
    ASSERT_TRUE(stats) << stats.error().chain();
    EXPECT_GT(stats->frames_captured, 0u);
    const std::string size = testing::run_shell(
        "ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=p=0 " +
        started->dir.dir.intermediate_path().string());
    // Scaling the window by 2 would have given 642x402 here, so the same size for both factors
    // proves that the scale does not reach the encoder.
    EXPECT_EQ(size, "320,200\n") << scale;
  }
}

}  // namespace
}  // namespace tapeloom

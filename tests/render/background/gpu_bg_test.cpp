/*
 * Holds the Vulkan background renderer to the pixels of the CPU rasteriser and checks the fallback
 * when the GPU cannot draw. GpuBackground::draw fills a Canvas and answers drawn, not_supported or
 * an error. FrameBackground calls it for transitions and static backgrounds and shows CPU pixels
 * once the renderer is lost. SessionBackground opens a renderer itself or takes one from a
 * GpuBackgroundOpening, and logs the outcome. Driver choice and the off switch are environment
 * variables, so a test must set them before anything opens a renderer.
 */
#include "render/background/gpu_bg.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "render/allocation_counter.hpp"
#include "render/pixel_fixtures.hpp"
#include "render/background/background.hpp"
#include "render/background/background_frame.hpp"
#include "render/draw/row_bands.hpp"
#include "support/log_capture.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

using testing::LogCapture;
using testing::ScopedEnv;

BackgroundConfig solid(const char* colour) { return {.kind = BackgroundConfig::Solid{colour}}; }
// The angle is in degrees, and 90 runs from left to right, as the alpha ramp test below relies on.
BackgroundConfig linear(double angle, std::vector<GradientStop> stops) {
  return {.kind = BackgroundConfig::Gradient{{.type = GradientKind::linear, .angle = angle, .stops = std::move(stops)}}};
}
BackgroundConfig radial(std::vector<GradientStop> stops) {
  return {.kind = BackgroundConfig::Gradient{{.type = GradientKind::radial, .angle = 0, .stops = std::move(stops)}}};
}

// Mesa's software Vulkan driver, so the GPU path runs the same on every
// machine (and in CI, where there is no GPU).
std::string lavapipe_icd() {
  for (const char* dir : {"/usr/share/vulkan/icd.d", "/etc/vulkan/icd.d"}) {
    // With an error code the iterator of a missing directory is simply empty and does not throw,
    // so the search moves on to the next directory.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
      if (entry.path().filename().string().starts_with("lvp_icd")) return entry.path().string();
  }
  // Empty means that no driver was found, which the fixture turns into a failure.
  return {};
}

// Points the Vulkan loader at lavapipe for the length of one test. The path member must stay
// declared before the environment members, because they are initialised from it in declaration
// order.
class OnLavapipe : public ::testing::Test {
 protected:
  // The members are built before this runs, so the path is already known here. A missing driver
  // fails the test and does not skip it, so a machine without lavapipe cannot pass unnoticed.
  void SetUp() override {
    ASSERT_FALSE(icd_.empty()) << "Mesa's lavapipe is missing; scripts/install-deps.sh installs it";
  }
  std::string icd_ = lavapipe_icd();
  // Newer Vulkan loaders read VK_DRIVER_FILES and older ones VK_ICD_FILENAMES, so both name the
  // same file.
  ScopedEnv driver_files_{"VK_DRIVER_FILES", icd_};
  ScopedEnv icd_filenames_{"VK_ICD_FILENAMES", icd_};
  // Keeps a switch set in the surrounding shell from turning the renderer off under these tests.
  ScopedEnv enabled_{"TAPELOOM_DISABLE_GPU_BG", std::nullopt};
};

// The read-back deadline is the hang deadline unless a test is about it: a
// loaded machine may take seconds over a draw.
std::unique_ptr<GpuBackground> open_gpu(std::uint32_t w, std::uint32_t h,
                                        GpuBackgroundOptions options = {.timeout = testing::kHangDeadline}) {
  // ASSERT macros cannot be used in a function that returns a value, so a failure is recorded here
  // and a null pointer returned. Callers have to stop on null themselves.
  auto gpu = GpuBackground::create(w, h, options);
  EXPECT_TRUE(gpu) << gpu.error().chain();
  return gpu ? std::move(*gpu) : nullptr;
}

// Walks the bytes of a, so b must be at least as large, and an empty a gives 0. The bytes widen to
// int before the subtraction, which is why the difference can be negative and needs abs.
int max_channel_difference(const Canvas& a, const Canvas& b) {
  int worst = 0;
  for (std::size_t i = 0; i < a.pixels.size(); ++i) worst = std::max(worst, std::abs(a.pixels[i] - b.pixels[i]));
  return worst;
}

TEST_F(OnLavapipe, GpuMatchesTheCpuRasteriserWithinSixLevels) {
  struct Case {
    const char* name;
    BackgroundConfig config;
  };
  const std::vector<GradientStop> red_blue_fading = {{"#ff0000ff", 0.0}, {"#0000ff40", 1.0}};
  const std::vector<GradientStop> three = {{"#10203080", 0.0}, {"#f0e0d0", 0.3}, {"#00ff0000", 1.0}};
  const Case cases[] = {
      {"solid", solid("#336699")},
      {"solid with alpha", solid("#33669980")},
      {"linear 0", linear(0, red_blue_fading)},
      {"linear 45", linear(45, three)},
      {"linear 90", linear(90, red_blue_fading)},
      {"linear 135", linear(135, {{"#1e3a8a", 0.0}, {"#9333ea", 1.0}})},
      {"linear 180", linear(180, three)},
      {"linear 250.5", linear(250.5, red_blue_fading)},
      {"linear -30, stops inside", linear(-30, {{"#000000", 0.2}, {"#ffffff80", 0.7}})},
      {"radial", radial(red_blue_fading)},
      {"radial three stops", radial(three)},
      {"eight stops", linear(60, {{"#000", 0.0}, {"#f00", 0.1}, {"#0f0", 0.2}, {"#00f8", 0.4}, {"#ff0", 0.55},
                                  {"#0ff", 0.7}, {"#f0f4", 0.85}, {"#fff", 1.0}})},
  };
  for (const auto& [w, h] : {std::pair{256u, 256u}, std::pair{301u, 259u}}) {
    auto gpu = open_gpu(w, h);
    ASSERT_TRUE(gpu);
    // One renderer and one canvas serve all the cases of a size, so anything left over from the
    // previous draw, such as extra stops, would show up as a difference in the next.
    Canvas on_gpu;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(w) + "x" + std::to_string(h));
      auto drawn = gpu->draw(c.config, on_gpu);
      ASSERT_TRUE(drawn) << drawn.error().chain();
      // not_supported is a value and not an error, so it would pass the check above; this makes
      // sure that the GPU really drew.
      ASSERT_EQ(*drawn, BackgroundRenderer::Outcome::drawn);
      // The sizes are checked first because the comparison below trusts them.
      ASSERT_EQ(on_gpu.width, w);
      ASSERT_EQ(on_gpu.height, h);
      const Canvas on_cpu = render_background_cpu(w, h, c.config);
      EXPECT_LE(max_channel_difference(on_gpu, on_cpu), 6);
    }
  }
}

// Dithering may lower a colour channel by one, so 0x10 reads as 0x10 or 0x0f, but never touches
// alpha. Green stays near 0xff at alpha 0x40, which shows that the canvas holds colours not
// multiplied by alpha.
TEST_F(OnLavapipe, SolidKeepsItsAlphaAndDithersAtMostOneStepDown) {
  auto gpu = open_gpu(64, 64);
  ASSERT_TRUE(gpu);
  Canvas out;
  ASSERT_TRUE(gpu->draw(solid("#10ff8040"), out));
  for (std::uint32_t y = 0; y < 64; ++y) {
    for (std::uint32_t x = 0; x < 64; ++x) {
      const std::uint32_t p = testing::pixel_at(out, x, y);
      ASSERT_EQ(alpha_of(p), 0x40) << x << "," << y;
      ASSERT_TRUE(red_of(p) == 0x10 || red_of(p) == 0x0f) << x << "," << y;
      ASSERT_TRUE(green_of(p) == 0xff || green_of(p) == 0xfe) << x << "," << y;
      ASSERT_TRUE(blue_of(p) == 0x80 || blue_of(p) == 0x7f) << x << "," << y;
    }
  }
}

TEST_F(OnLavapipe, LinearAt90SamplesEachPixelWhereTheCpuDoes) {
  // Alpha is mixed linearly and never dithered, so it shows t itself: x / W
  // at column x, as on the CPU (pixel centres would be half a pixel off,
  // which near a dark end of a gradient is a dozen levels).
  auto gpu = open_gpu(100, 3);
  ASSERT_TRUE(gpu);
  Canvas out;
  ASSERT_TRUE(gpu->draw(linear(90, {{"#00000000", 0.0}, {"#000000ff", 1.0}}), out));
  for (std::uint32_t x = 0; x < 100; ++x) {
    // At column 50 the exact value is 127.5, so both 127 and 128 are right; the tolerance of 0.51
    // admits either rounding.
    const double want = x / 100.0 * 255;
    EXPECT_NEAR(alpha_of(testing::pixel_at(out, x, 1)), want, 0.51) << x;
  }
}

// Separates two kinds of refusal. Too many or no stops come back as errors with a text, while
// images and stop positions that are not numbers come back as not_supported. Neither marks the
// renderer as lost, and it goes on to draw the last case.
TEST_F(OnLavapipe, StopCountsImagesAndOddNumbersAreLeftToTheCpu) {
  auto gpu = open_gpu(32, 32);
  ASSERT_TRUE(gpu);
  Canvas out;
  std::vector<GradientStop> nine;
  // Nine stops spread evenly from 0 to 1, one more than the limit; the eight-stop case above is
  // the largest count that draws.
  for (int i = 0; i < 9; ++i) nine.push_back({"#808080", i / 8.0});
  auto too_many = gpu->draw(linear(90, nine), out);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().chain(), "gradient has 9 stops; max is 8");
  auto none = gpu->draw(radial({}), out);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().chain(), "gradient must have at least one stop");
  EXPECT_FALSE(gpu->lost());

  EXPECT_EQ(gpu->draw({.kind = BackgroundConfig::Image{"/no/such.png"}}, out), BackgroundRenderer::Outcome::not_supported);
  // Still empty after three refused draws, so a refusal leaves the caller's canvas as it was.
  EXPECT_TRUE(out.pixels.empty());  // untouched
  EXPECT_EQ(gpu->draw(linear(90, {{"#000", 0.0}, {"#fff", std::nan("")}}), out), BackgroundRenderer::Outcome::not_supported);

  // An angle with no direction draws the first stop everywhere, as the CPU does.
  auto no_direction = gpu->draw(linear(std::nan(""), {{"#204060", 0.0}, {"#ffffff", 1.0}}), out);
  ASSERT_EQ(no_direction, BackgroundRenderer::Outcome::drawn);
  // The result is a flat colour, so one level of difference is enough to cover the dither.
  EXPECT_LE(max_channel_difference(out, render_background_cpu(32, 32, linear(std::nan(""), {{"#204060", 0.0}, {"#ffffff", 1.0}}))), 1);
}

TEST_F(OnLavapipe, TheEnvironmentSwitchAndTheSizeGuardRefuseBeforeTouchingVulkan) {
  struct Case {
    const char* value;
    bool disabled;
  };
  // Only the exact text 1 switches the renderer off; an empty value, yes and 01 all leave it on.
  for (const Case& c : {Case{"1", true}, Case{"0", false}, Case{"", false}, Case{"yes", false}, Case{"01", false}}) {
    ScopedEnv env("TAPELOOM_DISABLE_GPU_BG", c.value);
    auto gpu = GpuBackground::create(16, 16);
    EXPECT_EQ(!gpu, c.disabled) << '"' << c.value << '"';
    if (!gpu) {
      EXPECT_EQ(gpu.error().chain(), "TAPELOOM_DISABLE_GPU_BG=1 — GPU bg renderer disabled by env");
    }
  }
  auto wide = GpuBackground::create(16385, 100);
  ASSERT_FALSE(wide);
  EXPECT_EQ(wide.error().chain(),
            "requested background size 16385x100 exceeds GPU texture limit (16384); falling back to CPU rasterisation");
  // Just two rows keep the buffer small, at 16384 x 2 x 4 bytes = 128 KiB, so the width alone is
  // under test.
  EXPECT_TRUE(GpuBackground::create(16384, 2)) << "the limit itself is allowed";
}

TEST_F(OnLavapipe, ACanvasBeyondTheDeviceLimitsIsRefusedWithTheDeviceText) {
  // 16384 x 16384 passes the size guard but needs a 1 GiB storage buffer,
  // beyond what the device allows in one binding.
  auto huge = GpuBackground::create(16384, 16384);
  ASSERT_FALSE(huge);
  // Compares the beginning only, since the text after the colon comes from the device.
  EXPECT_TRUE(huge.error().chain().starts_with(
      "failed to create GPU device for background (16384x16384) — adapter may not support the required "
      "texture/buffer limits; CPU fallback will be used: "))
      << huge.error().chain();

}

TEST_F(OnLavapipe, ADrawThatTimesOutRetiresTheRenderer) {
  // No time at all for a 2048 x 2048 radial gradient on a software device.
  auto gpu = open_gpu(2048, 2048, {.timeout = std::chrono::nanoseconds(0)});
  ASSERT_TRUE(gpu);
  Canvas out;
  auto late = gpu->draw(radial({{"#ff0000", 0.0}, {"#0000ff", 1.0}}), out);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().chain(), "GPU readback timed out after 0ns — adapter may be hung or lost");
  // The flag tells a retired renderer from one that merely refused a configuration. The time-out
  // is reported as an error once, and later draws answer not_supported.
  EXPECT_TRUE(gpu->lost());
  // Never touched again: the CPU draws the rest of the render, without a
  // further warning.
  EXPECT_EQ(gpu->draw(solid("#fff"), out), BackgroundRenderer::Outcome::not_supported);
  gpu.reset();  // waits for the late work before tearing down
}

TEST_F(OnLavapipe, EveryVulkanCallPassesTheValidationLayer) {
  // The layer prints what it finds on standard output.
  ScopedEnv layers("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation");
  ScopedEnv checks("VK_LAYER_ENABLES", "VK_VALIDATION_FEATURE_ENABLE_SYNCHRONIZATION_VALIDATION_EXT");
  ::testing::internal::CaptureStdout();
  {
    // The inner block destroys both renderers before the captured output is read, so complaints
    // about teardown are caught too. The sequence solid, linear, radial, solid goes through one
    // renderer and one canvas, which covers the reuse of its resources between draws.
    auto gpu = open_gpu(300, 200);
    ASSERT_TRUE(gpu);
    Canvas out;
    for (const BackgroundConfig& c : {solid("#abc"), linear(30, {{"#000", 0.0}, {"#fff", 1.0}}),
                                      radial({{"#f008", 0.2}, {"#00f", 0.9}}), solid("#123")})
      EXPECT_TRUE(gpu->draw(c, out));
    // Covers the path where a draw has timed out and the renderer is torn down while its work may
    // still be running.
    auto late = open_gpu(2048, 2048, {.timeout = std::chrono::nanoseconds(0)});
    ASSERT_TRUE(late);
    EXPECT_FALSE(late->draw(solid("#fff"), out));
  }
  const std::string said = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(said.find("Validation"), std::string::npos) << said;
}

TEST_F(OnLavapipe, FramesAfterTheFirstAllocateNothing) {
  auto gpu = open_gpu(320, 256);
  ASSERT_TRUE(gpu);
  std::vector<BackgroundConfig> frames;
  // The frames are built ahead so that their own vectors are not counted. Each differs from the
  // one before: the angle goes from 135 to 145 and the last stop from 1.0 down to 0.5.
  for (int i = 0; i <= 10; ++i) frames.push_back(linear(135 + i, {{"#1e3a8a", 0.0}, {"#9333ea", 1.0 - i / 20.0}}));
  Canvas out;
  // The first draw may allocate, as it has to size the canvas; the buffer address taken after it
  // must then stay the same.
  ASSERT_TRUE(gpu->draw(frames[0], out));
  const std::uint8_t* buffer = out.pixels.data();
  // In a build that does not count allocations the counter is left switched off.
  if (kCountsAllocations) {
    allocations = 0;
    counting = true;
  }
  // Results are dropped so that nothing but the draws runs while counting. The pixel comparison at
  // the end shows that the last one took effect.
  for (std::size_t i = 1; i < frames.size(); ++i) (void)gpu->draw(frames[i], out);
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
  EXPECT_EQ(out.pixels.data(), buffer);
  EXPECT_LE(max_channel_difference(out, render_background_cpu(320, 256, frames.back())), 6);
}

// Passes draws on to a renderer and counts those it drew.
class CountingRenderer final : public BackgroundRenderer {
 public:
  explicit CountingRenderer(BackgroundRenderer& inner) : inner_(inner) {}
  // Hands errors and not_supported back unchanged, so the caller falls back just as it would with
  // the inner renderer; only real draws raise the count.
  Result<Outcome> draw(const BackgroundConfig& config, Canvas& out) override {
    auto drawn = inner_.draw(config, out);
    if (drawn && *drawn == Outcome::drawn) ++drawn_;
    return drawn;
  }
  int drawn() const { return drawn_; }

 private:
  // Not owned, so the wrapped renderer must outlive this one.
  BackgroundRenderer& inner_;
  int drawn_ = 0;
};

// Two keyframes are what makes a background animated. At 30 fps the second fades over 15 frames,
// from frame 30 to frame 44.
const std::vector<BgKeyframe> kTwoKeyframes = {{.config = solid("#1e3a8a")},
                                                {.config = solid("#9333ea"), .frame = 30, .transition_ms = 500}};

TEST_F(OnLavapipe, ATransitionRendersThroughTheGpuAndSaysSo) {
  LogCapture log;
  RowBands bands(3);
  {
    // No opening is passed, so the session opens its own renderer and reports it at once, before
    // any frame is asked for.
    SessionBackground session = SessionBackground::start(kTwoKeyframes, 320, 256, &bands);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::info);
    EXPECT_EQ(lines[0].target, "tapeloom::render");
    EXPECT_EQ(lines[0].message, "GPU background renderer ready (320x256) — animated bg timeline with 2 keyframes");
  }

  auto gpu = open_gpu(320, 256);
  ASSERT_TRUE(gpu);
  CountingRenderer counted(*gpu);
  FrameBackground frames(320, 256, &counted, &bands);
  const BackgroundConfig from = linear(135, {{"#1e3a8a", 0.0}, {"#9333ea", 1.0}});
  const BackgroundConfig to = linear(135, {{"#f97316", 0.0}, {"#9333ea80", 1.0}});
  for (int f = 0; f < 4; ++f) {
    const double t = f / 4.0;
    // These colours are deliberately not the true mix of the two ends. A match with this
    // configuration shows that a given mix is drawn as it stands, and alternating the first stop
    // exposes a frame left over from the previous step.
    const BackgroundConfig mixed = linear(135, {{f % 2 ? "#80604f" : "#503a6a", 0.0}, {"#9333eac0", 1.0}});
    frames.show_transition(from, to, t, &mixed);
    ASSERT_NE(frames.current(), nullptr);
    EXPECT_LE(max_channel_difference(*frames.current(), render_background_cpu(320, 256, mixed)), 6) << "frame " << f;
  }
  EXPECT_EQ(counted.drawn(), 4);
  // Into the cache when static; image backgrounds stay on the CPU without a word.
  frames.show_static(to);
  EXPECT_LE(max_channel_difference(*frames.current(), render_background_cpu(320, 256, to)), 6);
  frames.show_static({.kind = BackgroundConfig::Image{"/no/such/picture.png"}});
  // Four transition frames and the static gradient make five; the image added none.
  EXPECT_EQ(counted.drawn(), 5);
  for (const auto& line : log.lines()) EXPECT_FALSE(line.message.starts_with("GPU background render failed")) << line.message;
}

TEST_F(OnLavapipe, AfterATimeOutTheCpuDrawsTheRestOfTheRenderAfterOneWarning) {
  auto late = open_gpu(1024, 1024, {.timeout = std::chrono::nanoseconds(0)});
  ASSERT_TRUE(late);
  LogCapture log;
  RowBands bands(3);
  FrameBackground frames(1024, 1024, late.get(), &bands);
  const BackgroundConfig from = radial({{"#ff0000", 0.0}, {"#0000ff", 1.0}});
  const BackgroundConfig to = radial({{"#00ff00", 0.0}, {"#000000", 1.0}});
  // Neighbouring frames differ in their first stop, so a stale frame cannot pass for the current
  // one.
  const auto mixed_at = [](int f) { return radial({{f % 2 ? "#808000" : "#40c000", 0.0}, {"#00007f", 1.0}}); };
  // A draw given no time at all times out, unless the device finished it
  // between the submission and the look (a loaded machine may run the
  // driver's queue first): such a frame is the GPU's, within its levels. The
  // frame that times out and every one after it are the CPU's, exactly.
  constexpr int kTries = 20;
  int f = 0;
  for (; f < kTries && !late->lost(); ++f) {
    const BackgroundConfig mixed = mixed_at(f);
    frames.show_transition(from, to, (f % 3) / 3.0, &mixed);
    ASSERT_NE(frames.current(), nullptr);
    if (late->lost()) {
      // The frame whose draw timed out is redrawn on the CPU within the same call, so it must
      // match exactly. The six-level allowance is for frames the GPU drew.
      EXPECT_EQ(frames.current()->pixels, render_background_cpu(1024, 1024, mixed).pixels) << "frame " << f;
    } else {
      EXPECT_LE(max_channel_difference(*frames.current(), render_background_cpu(1024, 1024, mixed)), 6)
          << "frame " << f;
    }
  }
  ASSERT_TRUE(late->lost()) << "no draw of " << kTries << " timed out";
  // The loop above has already stepped past the frame that was lost, so this checks the two that
  // follow it.
  for (const int end = f + 2; f < end; ++f) {
    const BackgroundConfig mixed = mixed_at(f);
    frames.show_transition(from, to, (f % 3) / 3.0, &mixed);
    ASSERT_NE(frames.current(), nullptr);
    EXPECT_EQ(frames.current()->pixels, render_background_cpu(1024, 1024, mixed).pixels) << "frame " << f;
  }
  frames.show_static(to);
  EXPECT_EQ(frames.current()->pixels, render_background_cpu(1024, 1024, to).pixels);
  std::vector<std::string> warnings;
  for (const auto& line : log.lines())
    if (line.level == LogLevel::warn) warnings.push_back(line.message);
  // Comparing the whole list shows that there was exactly one warning, although several more
  // frames were drawn after the loss.
  EXPECT_EQ(warnings, std::vector<std::string>{"GPU background render failed (GPU readback timed out after 0ns — "
                                               "adapter may be hung or lost); CPU fallback"});
}

TEST_F(OnLavapipe, TheRendererIsOpenedOnlyForABackgroundThatChanges) {
  LogCapture log;
  // With a single keyframe the session logs neither ready nor unavailable, and an early opening
  // does not start either.
  SessionBackground session = SessionBackground::start(std::span(kTwoKeyframes).first(1), 320, 256);
  EXPECT_TRUE(log.lines().empty());
  GpuBackgroundOpening still = GpuBackgroundOpening::start(std::span(kTwoKeyframes).first(1), 320, 256);
  EXPECT_FALSE(still.started_for(320, 256));
}

// The renderer opened on its own thread from the render's start is the one
// the frame loop draws with, and its failure is reported as the loop's own
// opening would be.
TEST_F(OnLavapipe, ARendererOpenedFromTheRendersStartServesTheFrameLoop) {
  {
    LogCapture log;
    GpuBackgroundOpening opening = GpuBackgroundOpening::start(kTwoKeyframes, 320, 256);
    EXPECT_TRUE(opening.started_for(320, 256));
    EXPECT_FALSE(opening.started_for(640, 256));
    GpuBackgroundOpening moved = std::move(opening);  // the opening thread's result stays reachable
    // The session takes the result out of the opening, which afterwards no longer counts as
    // started for that size.
    SessionBackground session = SessionBackground::start(kTwoKeyframes, 320, 256, nullptr, &moved);
    EXPECT_FALSE(moved.started_for(320, 256));
    const auto lines = log.lines();
    // One line in all: opening ahead of time adds no message of its own to what the session
    // reports.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message, "GPU background renderer ready (320x256) — animated bg timeline with 2 keyframes");
    // Frame 0 lies before the second keyframe, so the session shows the first colour unmixed.
    const Canvas* first = session.at(kTwoKeyframes, 0, 30);
    ASSERT_NE(first, nullptr);
    EXPECT_LE(max_channel_difference(*first, render_background_cpu(320, 256, solid("#1e3a8a"))), 6);
  }
  {
    // Set before the opening starts and kept until the session has taken the result, since the
    // opening does its work on another thread. The failure travels with the opening and is logged
    // by the session in the usual words.
    ScopedEnv disable("TAPELOOM_DISABLE_GPU_BG", "1");
    LogCapture log;
    GpuBackgroundOpening opening = GpuBackgroundOpening::start(kTwoKeyframes, 320, 256);
    SessionBackground session = SessionBackground::start(kTwoKeyframes, 320, 256, nullptr, &opening);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].message,
              "GPU background renderer unavailable (TAPELOOM_DISABLE_GPU_BG=1 — GPU bg renderer disabled by env); "
              "animated bg will use CPU rasterisation (slower, same output)");
  }
  // A render that fails before its frame loop leaves the opening untaken.
  GpuBackgroundOpening dropped = GpuBackgroundOpening::start(kTwoKeyframes, 320, 256);
}

// Whatever keeps the GPU from drawing, the session says so once, in the
// unavailable warning.
TEST(GpuBackgroundFallback, ASessionWithoutAUsableGpuSaysSoOnce) {
  testing::TempDir dir;
  const std::string lavapipe = lavapipe_icd();
  struct Case {
    const char* name;
    std::optional<std::string> driver_files;
    std::optional<std::string> disable;
    std::uint32_t width, height;
    // The start of the expected warning. Where the reason ends in text from the driver or the
    // device, the entry stops at the colon before it.
    const char* warning;
  };
  // The reasons come from different stages: no driver to load, the switch, a size that passes the
  // guard but not the device (16384 x 16384), and a width one above the guard (16385).
  const Case cases[] = {
      {"no driver", (dir / "none.json").string(), std::nullopt, 200, 120,
       "GPU background renderer unavailable (no compatible GPU adapter for background rendering (tried high-perf "
       "and software fallback): "},
      {"switched off", lavapipe, "1", 200, 120,
       "GPU background renderer unavailable (TAPELOOM_DISABLE_GPU_BG=1 — GPU bg renderer disabled by env); animated "
       "bg will use CPU rasterisation (slower, same output)"},
      {"beyond the device's buffer limit", lavapipe, std::nullopt, 16384, 16384,
       "GPU background renderer unavailable (failed to create GPU device for background (16384x16384) — adapter may "
       "not support the required texture/buffer limits; CPU fallback will be used: "},
      {"beyond the size guard", lavapipe, std::nullopt, 16385, 100,
       "GPU background renderer unavailable (requested background size 16385x100 exceeds GPU texture limit (16384); "
       "falling back to CPU rasterisation); animated bg will use CPU rasterisation (slower, same output)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set afresh for each case and undone at the end of the pass, so one case's driver or switch
    // does not leak into the next. This is also why these tests do without the lavapipe fixture.
    ScopedEnv driver_files("VK_DRIVER_FILES", c.driver_files);
    ScopedEnv icd_filenames("VK_ICD_FILENAMES", c.driver_files);
    ScopedEnv disable("TAPELOOM_DISABLE_GPU_BG", c.disable);
    LogCapture log;
    SessionBackground session = SessionBackground::start(kTwoKeyframes, c.width, c.height);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, LogLevel::warn);
    EXPECT_TRUE(lines[0].message.starts_with(c.warning)) << lines[0].message;
  }
}

// Without any Vulkan driver, and with the switch, there is no renderer and
// the error says why.
TEST(GpuBackgroundFallback, WithoutADriverOrWithTheSwitchThereIsNoRenderer) {
  // The driver file named below is never created in this directory, which leaves the loader
  // without a driver even on a machine that has one installed.
  testing::TempDir dir;
  struct Case {
    const char* name;
    std::optional<std::string> driver_files;
    std::optional<std::string> disable;
    const char* error;
  };
  const Case cases[] = {
      {"no driver", (dir / "none.json").string(), std::nullopt,
       "no compatible GPU adapter for background rendering (tried high-perf and software fallback): "},
      {"switched off", lavapipe_icd(), "1", "TAPELOOM_DISABLE_GPU_BG=1 — GPU bg renderer disabled by env"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv driver_files("VK_DRIVER_FILES", c.driver_files);
    ScopedEnv icd_filenames("VK_ICD_FILENAMES", c.driver_files);
    ScopedEnv disable("TAPELOOM_DISABLE_GPU_BG", c.disable);
    // Calls the opening function directly, without a session, so the bare reason is compared and
    // not the warning that wraps it.
    auto gpu = open_gpu_background(200, 120);
    ASSERT_FALSE(gpu);
    EXPECT_TRUE(gpu.error().chain().starts_with(c.error)) << gpu.error().chain();
  }
}

}  // namespace
}  // namespace tapeloom

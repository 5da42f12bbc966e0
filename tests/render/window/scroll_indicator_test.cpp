#include "render/window/scroll_indicator.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "render/pixel_fixtures.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

using testing::pixel_at;
using testing::solid_canvas;

ScrollSample sample(std::uint64_t frame, double speed, Vec2 at = {0.4, 0.6}, Vec2 dir = {0, 1}) {
  return {frame, at.x, at.y, dir.x, dir.y, speed};
}

TEST(ScrollIndicatorTrack, SixtyFramesASecondAveragesFiveFramesAndLingersTwelve) {
  // At 60 fps: window 4 (5 frames averaged), threshold 0.25, full strength
  // at a mean of 40, linger 12 frames. One gesture of speed 100 at frame 10
  // gives a mean of 20 for frames 10..14: intensity 0.5, offset +2 a frame
  // with a travel of 10.
  const std::vector<ScrollSample> s{sample(10, 100)};
  const ScrollIndicatorTrack t = scroll_indicator_track(s, 10, 60, 100);
  struct Row {
    std::uint64_t f;
    bool active;
    double offset, intensity;
  };
  const Row rows[] = {
      {9, false, 0, 0},         {10, true, 2, 0.5},   {14, true, 10, 0.5},  {15, true, 10, 0.5 * 11 / 12},
      {20, true, 10, 0.5 * 6 / 12}, {25, true, 10, 0.5 / 12}, {26, false, 0, 0}, {99, false, 0, 0},
  };
  for (const Row& r : rows) {
    const ScrollIndicatorFrame fr = t.at(r.f);
    EXPECT_EQ(fr.active, r.active) << r.f;
    if (!r.active) continue;
    EXPECT_NEAR(fr.offset, r.offset, 1e-9) << r.f;
    EXPECT_NEAR(fr.intensity, r.intensity, 1e-9) << r.f;
    EXPECT_EQ(fr.position, (Vec2{0.4, 0.6}));
    EXPECT_EQ(fr.direction, (Vec2{0, 1}));
  }
}

TEST(ScrollIndicatorTrack, ThresholdStrengthAndTheEarlyFrames) {
  // Near frame 0 the window is shorter: speed 3 at frame 1 averages over 2
  // frames (1.5, above 0.25 at 60 fps) and then over 3, 4 and 5.
  {
    const std::vector<ScrollSample> s{sample(1, 3)};
    const ScrollIndicatorTrack t = scroll_indicator_track(s, 10, 60, 50);
    EXPECT_NEAR(t.at(1).intensity, 1.5 / 40, 1e-12);
    EXPECT_NEAR(t.at(2).intensity, 1.0 / 40, 1e-12);
    EXPECT_NEAR(t.at(5).intensity, 0.6 / 40, 1e-12);
  }
  // A mean of exactly the threshold stays inactive; strength caps at 1.
  {
    const std::vector<ScrollSample> s{sample(20, 1.25), sample(40, 1000)};
    const ScrollIndicatorTrack t = scroll_indicator_track(s, 10, 60, 100);
    EXPECT_FALSE(t.at(20).active);
    EXPECT_EQ(t.at(40).intensity, 1.0);
  }
  // A single gesture of speed 0 never shows anything.
  {
    const std::vector<ScrollSample> s{sample(3, 0)};
    EXPECT_TRUE(scroll_indicator_track(s, 10, 60, 100).active_frames().empty());
  }
  EXPECT_TRUE(scroll_indicator_track({}, 10, 60, 100).active_frames().empty());
}

TEST(ScrollIndicatorTrack, TheOffsetRestartsAfterTwelveQuietFrames) {
  // Scrolling at 10..14, then again at 36: the pause outlasts the linger, so
  // the second stretch starts its offset from 0. At 30 a gesture within the
  // linger keeps counting on.
  const std::vector<ScrollSample> apart{sample(10, 100), sample(36, 100)};
  const ScrollIndicatorTrack a = scroll_indicator_track(apart, 10, 60, 100);
  EXPECT_NEAR(a.at(14).offset, 10, 1e-9);
  EXPECT_NEAR(a.at(36).offset, 2, 1e-9);

  const std::vector<ScrollSample> close{sample(10, 100), sample(20, 100)};
  const ScrollIndicatorTrack c = scroll_indicator_track(close, 10, 60, 100);
  EXPECT_NEAR(c.at(20).offset, 12, 1e-9);
  EXPECT_TRUE(c.at(17).active);
}

TEST(ScrollIndicatorTrack, SamplesOfOneFrameAddUpAndTheLastOneSetsThePlace) {
  const std::vector<ScrollSample> s{sample(10, 50, {0.1, 0.1}, {1, 0}), sample(10, 50, {0.9, 0.2}, {0, -1})};
  const ScrollIndicatorTrack t = scroll_indicator_track(s, 20, 60, 100);
  EXPECT_NEAR(t.at(10).intensity, 0.5, 1e-12);
  EXPECT_NEAR(t.at(10).offset, 1.0, 1e-12);
  EXPECT_EQ(t.at(10).position, (Vec2{0.9, 0.2}));
  EXPECT_EQ(t.at(10).direction, (Vec2{0, -1}));
}

TEST(ScrollIndicatorTrack, BadInputStaysSmallAndSane) {
  // Samples past the frame count are ignored; fps and travel 0 count as 1.
  {
    const std::vector<ScrollSample> s{sample(101, 100)};
    EXPECT_TRUE(scroll_indicator_track(s, 10, 60, 100).active_frames().empty());
    const std::vector<ScrollSample> one{sample(0, 100)};
    const ScrollIndicatorTrack t = scroll_indicator_track(one, 0, 0, 10);
    EXPECT_TRUE(t.at(0).active);
    EXPECT_EQ(t.at(0).offset, 100);
  }
  // A gesture near the end of time: the track holds only the frames around
  // it, however large the frame count.
  {
    const std::uint64_t far = std::uint64_t{1} << 60;
    const std::vector<ScrollSample> s{sample(far, 100)};
    const auto cpu = testing::thread_cpu_time();
    const ScrollIndicatorTrack t = scroll_indicator_track(s, 10, 60, far + 5);
    EXPECT_LT(testing::thread_cpu_time() - cpu, std::chrono::seconds(5)) << "a walk over every frame";
    EXPECT_TRUE(t.at(far).active);
    EXPECT_TRUE(t.at(far + 5).active);
    EXPECT_FALSE(t.at(far + 6).active);
    EXPECT_LE(t.active_frames().size(), 6u);
    const std::vector<ScrollSample> last{sample(std::numeric_limits<std::uint64_t>::max() - 1, 100)};
    EXPECT_EQ(scroll_indicator_track(last, 10, 60, std::numeric_limits<std::uint64_t>::max()).active_frames().size(), 1u);
  }
  // Records whose numbers are not finite are left out.
  {
    const std::vector<MetadataEvent> ev{events::ScrollGesture{.frame = 1, .x = NAN, .speed = 5},
                                        events::ScrollGesture{.frame = 2, .speed = INFINITY},
                                        events::ScrollGesture{.frame = 3, .x = 0.5, .y = 0.5, .dir_y = 1, .speed = 5}};
    const std::vector<ScrollSample> s = scroll_gestures(ev);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].frame, 3u);
  }
}

TEST(ScrollIndicatorDrawing, ACapsuleAlongTheScrollInTheLegibleColour) {
  constexpr std::uint32_t kWhite = rgba_word(255, 255, 255), kDark = rgba_word(20, 20, 40);
  // Vertical scroll at scale 1, travel 10: radius 11.475 around (100, 100),
  // straight part +-(17.75 + 3... ) along y; a dark outline on white.
  Canvas page = solid_canvas(200, 200, kWhite);
  draw_scroll_indicator(page, 100, 100, 10, 0, 1, 1.0, 0.0, 1.0);
  const std::uint8_t* side = page.at(100 + 11, 100);
  EXPECT_LT(side[0], 120) << "the capsule's side is drawn dark on white";
  EXPECT_EQ(pixel_at(page, 100 + 20, 100), kWhite) << "outside the capsule";
  EXPECT_EQ(pixel_at(page, 100, 100 + 40), kWhite) << "beyond its end";
  EXPECT_LT(page.at(100, 100)[0], 100) << "the wheel dot sits at the centre at offset 0";

  Canvas dark = solid_canvas(200, 200, kDark);
  draw_scroll_indicator(dark, 100, 100, 10, 0, 1, 1.0, 0.0, 1.0);
  EXPECT_GT(dark.at(100 + 11, 100)[0], 150) << "light on a dark page";

  // Nothing for a direction of no length or a strength that rounds to 0.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::tuple<double, double, double> nothing[] = {{0.0, 0.0, 1.0}, {0.0, 1.0, 0.001}, {nan, 1.0, 1.0}, {0.0, 1.0, nan}};
  for (auto [dx, dy, intensity] : nothing) {
    Canvas c = solid_canvas(64, 64, kWhite);
    draw_scroll_indicator(c, 32, 32, 10, dx, dy, 1.0, 0.0, intensity);
    EXPECT_EQ(c.pixels, solid_canvas(64, 64, kWhite).pixels);
  }
}

TEST(ScrollIndicatorDrawing, AHugeCapsuleOnlyVisitsTheCanvas) {
  Canvas c = solid_canvas(64, 48, rgba_word(255, 255, 255));
  const auto cpu = testing::thread_cpu_time();
  draw_scroll_indicator(c, -1000000, 20, std::numeric_limits<std::int32_t>::max(), 1, 0, 1e6, 1e300, 1.0);
  draw_scroll_indicator(c, 2000000000, -2000000000, 10, 0, 1, 1e12, -3.5, 1.0);
  EXPECT_LT(testing::thread_cpu_time() - cpu, std::chrono::seconds(5)) << "a walk over the whole capsule";
}

}  // namespace
}  // namespace tapeloom

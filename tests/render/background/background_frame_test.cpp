/*
 * Checks the blending of two RGBA buffers and the two layers that keep background frames: a cache
 * of drawn configurations, and the frame background that shows either a static configuration or a
 * transition between two. A transition draws the mixed configuration if it is given one, and
 * otherwise blends its two drawn ends byte by byte.
 */
#include "render/background/background_frame.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "render/draw/row_bands.hpp"
#include "render/pixel_fixtures.hpp"

namespace tapeloom {
namespace {

using testing::pixel_at;

BackgroundConfig solid(const char* colour) { return {.kind = BackgroundConfig::Solid{colour}}; }

TEST(LerpRgba, BlendsEveryByteAndRoundsHalfAway) {
  // Two whole pixels and one odd byte. At 0.5 the pair 0 and 255 gives 127.5, rounded to 128; the
  // 99 left in the output shows that the odd byte was not written.
  const std::vector<std::uint8_t> a = {0, 0, 10, 255, 7, 7, 7, 7, 1};
  const std::vector<std::uint8_t> b = {255, 1, 20, 0, 9, 9, 9, 9, 1};
  std::vector<std::uint8_t> out(9, 99);
  lerp_rgba(a, b, out, 0.5);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{128, 1, 15, 128, 8, 8, 8, 8, 99}));  // the odd byte is no pixel
  // t is clamped to 0..1, so -2 gives a and 5 gives b.
  lerp_rgba(a, b, out, -2);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 8), std::vector<std::uint8_t>(a.begin(), a.begin() + 8));
  lerp_rgba(a, b, out, 5);
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.begin() + 8), std::vector<std::uint8_t>(b.begin(), b.begin() + 8));
  std::vector<std::uint8_t> short_out(4, 0);
  lerp_rgba(a, b, short_out, 1.0);  // only as many pixels as the shortest buffer
  EXPECT_EQ(short_out, (std::vector<std::uint8_t>{255, 1, 20, 0}));
}

TEST(LerpRgba, AWholeFrameGivesWhatEachByteGivesAloneOnAnyNumberOfThreads) {
  // Every pair of byte values, several times over, at a few t.
  const std::size_t n = 4 * 256 * 256 * 3;
  std::vector<std::uint8_t> a(n), b(n);
  for (std::size_t i = 0; i < n; ++i) {
    // a changes once per 256 bytes, while b, stepping by the odd number 7, runs through all 256
    // values in that time, so each pair occurs.
    a[i] = static_cast<std::uint8_t>(i / 256);
    b[i] = static_cast<std::uint8_t>(i * 7);
  }
  RowBands bands(3);
  for (const double t : {0.0, 0.3, 0.5, 1.0 / 3, 0.999}) {
    std::vector<std::uint8_t> whole(n), shared(n), alone(4);
    lerp_rgba(a, b, whole, t);
    lerp_rgba(a, b, shared, t, &bands);
    EXPECT_EQ(shared, whole) << t;
    // The step is a multiple of 4, so each sample starts on a pixel boundary.
    for (std::size_t i = 0; i < n; i += 4 * 997) {
      lerp_rgba(std::span(a).subspan(i, 4), std::span(b).subspan(i, 4), alone, t);
      ASSERT_EQ(std::vector<std::uint8_t>(whole.begin() + i, whole.begin() + i + 4), alone) << t << " at " << i;
    }
  }
}

TEST(BackgroundFrameCache, DrawsEachConfigurationOnceAndKeepsAtMostEight) {
  BackgroundFrameCache cache;
  const auto first = draw_background_frame(solid("#111111"), 4, 4, cache);
  EXPECT_EQ(draw_background_frame(solid("#111111"), 4, 4, cache), first);
  EXPECT_EQ(pixel_at(*first, 3, 3), rgba_word(0x11, 0x11, 0x11));
  // Nine more colours make ten in all, more than the cache may keep.
  for (int i = 0; i < 9; ++i) draw_background_frame(solid(("#00000" + std::to_string(i)).c_str()), 4, 4, cache);
  EXPECT_EQ(cache.size(), BackgroundFrameCache::kCapacity);
}

TEST(FrameBackground, StaticChangesAndTransitions) {
  FrameBackground bg(6, 4);
  EXPECT_EQ(bg.current(), nullptr);
  bg.show_static(solid("#ff0000"));
  ASSERT_NE(bg.current(), nullptr);
  EXPECT_EQ(pixel_at(*bg.current(), 5, 3), rgba_word(255, 0, 0));
  const std::uint8_t* buffer = bg.current()->pixels.data();
  // Showing the same configuration again must leave the pixel buffer where it is.
  bg.show_static(solid("#ff0000"));
  EXPECT_EQ(bg.current()->pixels.data(), buffer);

  // Solid to gradient: the two cached ends blended per pixel.
  BackgroundConfig gradient{.kind = BackgroundConfig::Gradient{
                                {.type = GradientKind::linear, .angle = 90, .stops = {{"#0000ff", 0}, {"#0000ff", 1}}}}};
  // Both stops are blue, so the expected half of red and blue is the same at every pixel.
  bg.show_transition(solid("#ff0000"), gradient, 0.5, nullptr);
  EXPECT_EQ(pixel_at(*bg.current(), 2, 2), rgba_word(128, 0, 128));
  // With a mixed configuration, that is drawn.
  const BackgroundConfig mixed = solid("#00ff00");
  // No blend of red and blue gives green, so green proves that the mixed configuration was drawn.
  bg.show_transition(solid("#ff0000"), solid("#0000ff"), 0.5, &mixed);
  EXPECT_EQ(pixel_at(*bg.current(), 2, 2), rgba_word(0, 255, 0));
  // Back to the first colour: redrawn although it was shown before the transition.
  bg.show_static(solid("#ff0000"));
  EXPECT_EQ(pixel_at(*bg.current(), 2, 2), rgba_word(255, 0, 0));
}

}  // namespace
}  // namespace tapeloom

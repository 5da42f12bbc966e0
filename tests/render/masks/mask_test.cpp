#include "render/masks/mask.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <span>

#include "core/numeric.hpp"
#include "render/allocation_counter.hpp"
#include "render/pixel_fixtures.hpp"

namespace tapeloom {
namespace {

using testing::pixel_at;
using testing::solid_canvas;

constexpr std::uint32_t kGrey = rgba_word(100, 100, 100), kRed = rgba_word(255, 0, 0);

// A straightforward box blur to hold the running sums against: every window
// summed anew.
void reference_blur(Canvas& c, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                    std::uint64_t radius) {
  std::vector<std::uint8_t> a(std::size_t{w} * h * 4), b(a.size());
  for (std::uint32_t i = 0; i < h; ++i)
    for (std::uint32_t j = 0; j < w; ++j)
      for (int k = 0; k < 4; ++k) a[(i * w + j) * 4 + k] = c.at(x + j, y + i)[k];
  for (int pass = 0; pass < 3; ++pass) {
    for (std::uint32_t i = 0; i < h; ++i)
      for (std::uint32_t j = 0; j < w; ++j) {
        const std::uint64_t lo = j > radius ? j - radius : 0, hi = std::min<std::uint64_t>(j + radius + 1, w);
        for (int k = 0; k < 4; ++k) {
          std::uint64_t sum = 0;
          for (std::uint64_t q = lo; q < hi; ++q) sum += a[(i * w + q) * 4 + k];
          b[(i * w + j) * 4 + k] = static_cast<std::uint8_t>(sum / (hi - lo));
        }
      }
    for (std::uint32_t i = 0; i < h; ++i)
      for (std::uint32_t j = 0; j < w; ++j) {
        const std::uint64_t lo = i > radius ? i - radius : 0, hi = std::min<std::uint64_t>(i + radius + 1, h);
        for (int k = 0; k < 4; ++k) {
          std::uint64_t sum = 0;
          for (std::uint64_t q = lo; q < hi; ++q) sum += b[(q * w + j) * 4 + k];
          a[(i * w + j) * 4 + k] = static_cast<std::uint8_t>(sum / (hi - lo));
        }
      }
  }
  for (std::uint32_t i = 0; i < h; ++i)
    for (std::uint32_t j = 0; j < w; ++j)
      for (int k = 0; k < 4; ++k) c.at(x + j, y + i)[k] = a[(i * w + j) * 4 + k];
}

Canvas noise(std::uint32_t w, std::uint32_t h, unsigned seed) {
  Canvas c = *Canvas::create(w, h);
  std::mt19937 rng(seed);
  for (auto& byte : c.pixels) byte = static_cast<std::uint8_t>(rng());
  return c;
}

// Draws `mask` over `original` into `got` four times with one scratch, as
// four frames would; gives what the last two allocated.
long draw_four_times(Canvas& got, const Canvas& original, const MaskFrame& mask, const FramePlacement& page) {
  MaskScratch scratch;
  long after_second = 0;
  for (int n = 0; n < 4; ++n) {
    std::ranges::copy(original.pixels, got.pixels.begin());
    testing::AllocationCount count;
    apply_mask(got, mask, page, scratch);
    if (n >= 2) after_second += count.count();
  }
  return after_second;
}

// Whether a canvas pixel lies in the page's rectangle.
auto page_on_canvas(const FramePlacement& p) {
  return [&p](std::uint32_t x, std::uint32_t y) {
    const std::int64_t px = x, py = y;
    return px >= p.content_x && px < p.content_x + p.content_w && py >= p.content_y && py < p.content_y + p.content_h;
  };
}

TEST(BoxBlurRegion, RunningSumsMatchAveragingEveryWindow) {
  struct Case {
    std::uint32_t x, y, w, h;
    std::uint64_t radius;
  } cases[] = {{0, 0, 17, 11, 1}, {3, 2, 9, 7, 2}, {0, 0, 17, 11, 8}, {5, 4, 1, 6, 3}, {2, 1, 13, 1, 40},
               {0, 0, 17, 11, 16}, {0, 0, 17, 11, 17},
               // Windows of 257 and 259 rows: the last that 16-bit sums hold, and beyond.
               {0, 0, 7, 300, 128}, {0, 0, 7, 300, 129}, {1, 3, 5, 290, 300}};
  for (const Case& c : cases) {
    Canvas got = noise(17, 300, 7), want = got;
    MaskScratch scratch;
    box_blur_region(got, c.x, c.y, c.w, c.h, c.radius, scratch);
    reference_blur(want, c.x, c.y, c.w, c.h, c.radius);
    EXPECT_EQ(got.pixels, want.pixels) << c.x << "," << c.y << " " << c.w << "x" << c.h << " r" << c.radius;
  }
}

TEST(BoxBlurRegion, ARegionPastTheCanvasEdgeRepeatsItsLastColumnAndRow) {
  const Canvas original = noise(20, 12, 5);
  // The canvas grown by repeating its last column and row, blurred the
  // straightforward way over the whole region.
  Canvas grown = testing::canvas_from(26, 15, [&](std::uint32_t x, std::uint32_t y) {
    return read_pixel(original.at(std::min(x, 19u), std::min(y, 11u)));
  });
  reference_blur(grown, 14, 8, 12, 7, 2);
  Canvas got = original;
  MaskScratch scratch;
  box_blur_region(got, 14, 8, 12, 7, 2, scratch);
  for (std::uint32_t y = 0; y < 12; ++y)
    for (std::uint32_t x = 0; x < 20; ++x) ASSERT_EQ(pixel_at(got, x, y), pixel_at(grown, x, y)) << x << "," << y;
}

TEST(BoxBlurRegion, ARadiusBeyondTheRegionGivesTheSameAsTheRegionsSize) {
  const Canvas original = noise(23, 9, 3);
  Canvas at_size = original, huge = original;
  MaskScratch scratch;
  box_blur_region(at_size, 0, 0, 23, 9, 23, scratch);
  // Once j + radius + 1 overflowed here.
  box_blur_region(huge, 0, 0, 23, 9, std::numeric_limits<std::uint64_t>::max(), scratch);
  EXPECT_EQ(huge.pixels, at_size.pixels);
  Canvas untouched = original;
  box_blur_region(untouched, 0, 0, 23, 9, 0, scratch);
  box_blur_region(untouched, 0, 0, 0, 9, 5, scratch);
  EXPECT_EQ(untouched.pixels, original.pixels);
}

// One scratch kept across frames, as the compositor keeps it: frames whose
// pixels under a region did not change reuse its blur, others blur afresh,
// and either way the result is the one a fresh blur gives — also with more
// regions at once than the scratch remembers.
struct BlurRegion {
  std::uint32_t x, y, w, h;
  std::uint64_t radius;
};

// Blurs `r` of `frame` with the scratch kept across frames and with a fresh
// one; the two must agree.
void expect_kept_blur_is_fresh(const Canvas& frame, const BlurRegion& r, MaskScratch& kept, std::size_t n) {
  Canvas got = frame, want = frame;
  MaskScratch fresh;
  box_blur_region(got, r.x, r.y, r.w, r.h, r.radius, kept);
  box_blur_region(want, r.x, r.y, r.w, r.h, r.radius, fresh);
  ASSERT_EQ(got.pixels, want.pixels) << "frame " << n << " at " << r.x << "," << r.y << " " << r.w << "x" << r.h
                                     << " r" << r.radius;
}

TEST(BoxBlurRegion, BlursRememberedAcrossFramesGiveWhatAFreshBlurGives) {
  const BlurRegion regions[] = {{0, 0, 40, 30, 3}, {5, 4, 12, 9, 2}, {5, 4, 12, 9, 5}, {20, 10, 15, 15, 1},
                            {1, 1, 30, 20, 4}, {0, 0, 40, 30, 200}};
  MaskScratch kept;
  Canvas frame = noise(40, 30, 11);
  for (int n = 0; n < 8; ++n) {
    if (n % 3 == 2) frame.at(static_cast<std::uint32_t>(n * 4), 7)[0] ^= 0x5a;  // a pixel changes now and then
    // Three regions at first, which the scratch remembers; then all six.
    for (const BlurRegion& r : std::span(regions, n < 5 ? 3 : std::size(regions))) {
      expect_kept_blur_is_fresh(frame, r, kept, static_cast<std::size_t>(n));
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(BoxBlurRegion, ARememberedBlurWhoseInputChangesInAFewRowsGivesWhatAFreshBlurGives) {
  // Tall regions with small radii, remembered, then frame after frame a
  // few rows change: at the region's first and last rows, in the middle,
  // in two rows far apart, none; the whole canvas as well as a part of it.
  const BlurRegion regions[] = {{0, 0, 50, 160, 2}, {3, 7, 40, 140, 1}, {3, 7, 40, 140, 3}, {10, 0, 30, 160, 4}};
  const std::vector<std::vector<std::uint32_t>> changed_rows = {
      {}, {}, {80}, {0}, {159}, {7}, {146}, {20, 130}, {}, {60, 61, 62}, {100}};
  for (const BlurRegion& r : regions) {
    MaskScratch kept;
    Canvas frame = noise(50, 160, 23);
    for (std::size_t n = 0; n < changed_rows.size(); ++n) {
      for (const std::uint32_t row : changed_rows[n])
        frame.at(static_cast<std::uint32_t>(5 + n * 3), row)[n % 4] ^= 0x6c;
      expect_kept_blur_is_fresh(frame, r, kept, n);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

MaskFrame plain(NormalizedRect rect, double feather = 0, std::uint32_t colour = kRed) {
  return {.state = {.rect = rect, .opacity = 1, .feather = feather, .colour = colour}, .inverted = false};
}
const FramePlacement kWhole{.content_x = 0, .content_y = 0, .content_w = 20, .content_h = 20};

// A pixel the rectangle covers in part (an element whose edges fall between
// whole canvas pixels) is covered whole, by the colour and by the blur.
TEST(ApplyMask, APlainMaskWithoutFeatherCoversEveryPixelItsRectangleTouches) {
  const Canvas stripes =
      testing::canvas_from(20, 20, [](std::uint32_t x, std::uint32_t) { return x % 2 ? rgba_word(0, 0, 255) : kGrey; });
  struct Case {
    const char* name;
    NormalizedRect rect;
    std::uint32_t colour;
    std::uint32_t first, last;  // the changed pixels of row 10
  };
  const Case cases[] = {
      {"on whole pixels", {0.25, 0.25, 0.5, 0.5}, kRed, 5, 14},
      {"between whole pixels", {0.2525, 0.2525, 0.5, 0.5}, kRed, 5, 15},  // 5.05 .. 15.05
      {"between whole pixels, blurred only", {0.2525, 0.2525, 0.5, 0.5}, rgba_word(0, 0, 0, 0), 5, 15},
  };
  for (const Case& c : cases) {
    Canvas canvas = stripes;
    MaskScratch scratch;
    MaskFrame m = plain(c.rect, 0, c.colour);
    if (alpha_of(c.colour) == 0) m.state.blur = 0.5;
    apply_mask(canvas, m, kWhole, scratch);
    for (std::uint32_t x = 0; x < 20; ++x) {
      const bool inside = x >= c.first && x <= c.last;
      const std::uint32_t before = pixel_at(stripes, x, 10), after = pixel_at(canvas, x, 10);
      if (alpha_of(c.colour) != 0) EXPECT_EQ(after, inside ? kRed : before) << c.name << " at " << x;
      else EXPECT_EQ(after != before, inside) << c.name << " at " << x;
    }
  }
}

TEST(ApplyMask, ANegativeFeatherNarrowsTheCoveredWindowOnEverySide) {
  struct Case {
    double feather;
    std::uint32_t first, last;  // the red pixels of row 10
  };
  // A pixel the narrowed window covers in part is covered.
  const Case cases[] = {{0, 5, 14}, {-2, 7, 12}, {-2.5, 7, 12}, {-3, 8, 11}, {-5, 20, 0}};
  for (const Case& c : cases) {
    Canvas canvas = solid_canvas(20, 20, kGrey);
    MaskScratch scratch;
    apply_mask(canvas, plain({0.25, 0.25, 0.5, 0.5}, c.feather), kWhole, scratch);  // pixels 5..14
    for (std::uint32_t x = 0; x < 20; ++x)
      EXPECT_EQ(pixel_at(canvas, x, 10), x >= c.first && x <= c.last ? kRed : kGrey) << c.feather << " at " << x;
    EXPECT_EQ(pixel_at(canvas, 10, 6), c.feather == 0 ? kRed : kGrey) << c.feather;
  }
}

TEST(ApplyMask, AbsurdDistancesAndFeathersCoverAllOrNothing) {
  const FramePlacement content{.content_x = 5, .content_y = 5, .content_w = 10, .content_h = 10};
  struct Case {
    const char* name;
    double distance, feather;
    bool inverted;
    std::uint32_t inside, outside;  // a content pixel away from the rectangle, a pixel beyond the content
  };
  const Case cases[] = {
      {"grown past everything", 1e308, 0, false, kRed, kGrey},
      {"grown and feathered past everything", 1e308, 1e308, false, kRed, kGrey},
      {"shrunk to nothing", -1e308, 1e308, false, kGrey, kGrey},
      {"spotlight with an endless soft edge", 0, 1e308, true, kGrey, kRed},
      {"spotlight grown past everything", 1e308, 1e308, true, kGrey, kRed},
      {"spotlight, the edge infinitely far", std::numeric_limits<double>::infinity(),
       -std::numeric_limits<double>::infinity(), true, kGrey, kRed},
  };
  for (const Case& c : cases) {
    Canvas canvas = solid_canvas(20, 20, kGrey);
    MaskScratch scratch;
    MaskFrame m = plain({0.4, 0.4, 0.2, 0.2});
    m.state.distance = c.distance;
    m.state.feather = c.feather;
    m.inverted = c.inverted;
    apply_mask(canvas, m, content, scratch);
    EXPECT_EQ(pixel_at(canvas, 6, 6), c.inside) << c.name;
    EXPECT_EQ(pixel_at(canvas, 1, 1), c.outside) << c.name;
  }
}

TEST(ApplyMask, FeatherFadesOutsideTheRectangleOnly) {
  Canvas c = solid_canvas(40, 20, kGrey);
  MaskScratch scratch;
  const FramePlacement p{.content_x = 0, .content_y = 0, .content_w = 40, .content_h = 20};
  apply_mask(c, plain({0.25, 0, 0.25, 1}, 10), p, scratch);  // x 10..19
  for (std::uint32_t x = 10; x < 20; ++x) EXPECT_EQ(pixel_at(c, x, 5), kRed) << x;
  std::uint8_t last = 255;
  for (std::uint32_t x = 20; x < 30; ++x) {  // red falls away over 10 pixels
    const std::uint8_t r = c.at(x, 5)[0];
    EXPECT_LE(r, last) << x;
    EXPECT_GT(r, 100) << x;
    last = r;
  }
  EXPECT_EQ(pixel_at(c, 30, 5), kGrey);
  EXPECT_EQ(pixel_at(c, 39, 5), kGrey);
}

TEST(ApplyMask, CornerRadiiOfHalfTheSideMakeACircle) {
  Canvas c = solid_canvas(20, 20, kGrey);
  MaskScratch scratch;
  MaskFrame m = plain({0, 0, 1, 1});
  m.state.radii = {0.5, 0.5, 0.5, 0.5};
  apply_mask(c, m, kWhole, scratch);
  EXPECT_EQ(pixel_at(c, 10, 10), kRed);
  EXPECT_EQ(pixel_at(c, 10, 0), kRed);
  EXPECT_EQ(pixel_at(c, 0, 0), kGrey);
  EXPECT_EQ(pixel_at(c, 19, 19), kGrey);
  EXPECT_EQ(pixel_at(c, 2, 2), kGrey);  // distance from the centre ≈ 10.6
}

TEST(ApplyMask, APlainMaskStaysInsideTheContentAndASpotlightCoversAllOutsideIt) {
  const FramePlacement content{.content_x = 5, .content_y = 5, .content_w = 10, .content_h = 10};
  Canvas c = solid_canvas(20, 20, kGrey);
  MaskScratch scratch;
  MaskFrame m = plain({-1, -1, 3, 3}, 5);
  apply_mask(c, m, content, scratch);
  EXPECT_EQ(pixel_at(c, 4, 10), kGrey);
  EXPECT_EQ(pixel_at(c, 5, 10), kRed);
  EXPECT_EQ(pixel_at(c, 14, 14), kRed);
  EXPECT_EQ(pixel_at(c, 15, 15), kGrey);

  Canvas s = solid_canvas(20, 20, kGrey);
  MaskFrame spot = plain({0, 0, 0.5, 0.5});
  spot.inverted = true;
  apply_mask(s, spot, content, scratch);
  EXPECT_EQ(pixel_at(s, 0, 0), kRed);
  EXPECT_EQ(pixel_at(s, 4, 10), kRed);
  EXPECT_EQ(pixel_at(s, 7, 7), kGrey);
  EXPECT_EQ(pixel_at(s, 12, 12), kRed);
}

// Whatever the plain mask, blurred or not, grown, feathered, over an element
// scrolled above the page's top or past its side, over the page's rounded
// corners, and under a camera that puts part of the page off the canvas: no
// pixel around the page (the title bar above it, the frame and background
// around it) changes, nor one its rounded corners cut away, and the mask
// allocates nothing once it has drawn twice.
TEST(ApplyMask, NoPlainMaskDrawsOutsideThePage) {
  const struct Case {
    const char* name;
    FramePlacement page;
    MaskFrame mask;
  } cases[] = {
      {"blurred, scrolled above the top",
       {.content_x = 10, .content_y = 14, .content_w = 100, .content_h = 60},
       {.state = {.rect = {0.2, -0.5, 0.4, 0.7}, .opacity = 1, .blur = 0.5, .colour = rgba_word(0, 0, 0, 60)}}},
      {"blurred, grown past the left and feathered",
       {.content_x = 10, .content_y = 14, .content_w = 100, .content_h = 60},
       {.state = {.rect = {0, 0.3, 0.3, 0.3}, .opacity = 1, .blur = 0.3, .distance = 8, .feather = 6,
                  .colour = rgba_word(200, 0, 0, 255)}}},
      {"blur only, over the bottom right corner",
       {.content_x = 10, .content_y = 14, .content_w = 100, .content_h = 60},
       {.state = {.rect = {0.8, 0.8, 0.5, 0.5}, .opacity = 1, .blur = 1, .colour = rgba_word(0, 0, 0, 0)}}},
      {"zoomed, the page past the canvas's left and bottom",
       {.content_x = -30, .content_y = 20, .content_w = 200, .content_h = 120},
       {.state = {.rect = {0.1, -0.1, 0.3, 0.3}, .opacity = 1, .blur = 0.5, .colour = rgba_word(0, 0, 0, 200)}}},
      {"blurred, over the rounded bottom corners",
       {.content_x = 10, .content_y = 14, .content_w = 100, .content_h = 60,
        .outline = rounded_rect_outline({10, 4, 100, 70}, 12)},
       {.state = {.rect = {-0.1, 0.7, 1.2, 0.5}, .opacity = 1, .blur = 0.2, .colour = rgba_word(0, 0, 0, 255)}}},
      {"feathered, over rounded corners between whole pixels",
       {.content_x = 10, .content_y = 14, .content_w = 100, .content_h = 60,
        .outline = rounded_rect_outline({10, 14, 100, 60}, 15, {0.4, 0.7})},
       {.state = {.rect = {-0.2, -0.2, 1.4, 0.4}, .opacity = 1, .feather = 4, .colour = rgba_word(0, 90, 0, 200)}}},
  };
  for (const Case& c : cases) {
    const Canvas original = noise(120, 80, 5);
    Canvas got = original;
    const long after_second = draw_four_times(got, original, c.mask, c.page);
    const auto on_page = page_on_canvas(c.page);
    int outside = 0, inside = 0, cut_away = 0;
    for (std::uint32_t y = 0; y < got.height; ++y)
      for (std::uint32_t x = 0; x < got.width; ++x) {
        const bool changed = pixel_at(got, x, y) != pixel_at(original, x, y);
        if (!(on_page(x, y))) outside += changed;
        else if (c.page.outline.coverage(x, y) == 0) cut_away += changed;
        else inside += changed;
      }
    EXPECT_EQ(outside, 0) << c.name << ": pixels changed around the page";
    EXPECT_EQ(cut_away, 0) << c.name << ": pixels changed where the page's corners cut it away";
    EXPECT_GT(inside, 100) << c.name << ": pixels the mask changed on the page";
    if (kCountsAllocations) {
      EXPECT_EQ(after_second, 0) << c.name;
    }
  }
}

TEST(ApplyMask, ASpotlightBlursAndTintsOutsideAndLeavesTheInsideSharp) {
  Canvas c = noise(200, 100, 11);
  for (std::size_t i = 3; i < c.pixels.size(); i += 4) c.pixels[i] = 255;
  const Canvas original = c;
  const FramePlacement p{.content_x = 0, .content_y = 0, .content_w = 200, .content_h = 100};
  MaskFrame spot{.state = {.rect = {0.4, 0.4, 0.2, 0.2}, .opacity = 1, .blur = 1, .colour = rgba_word(0, 0, 0, 0)},
                 .inverted = true};
  MaskScratch scratch;
  apply_mask(c, spot, p, scratch);
  // Blur 1 × opacity 1 × 200 × 0.05: a radius of 10 pixels.
  Canvas blurred = original;
  box_blur_region(blurred, 0, 0, 200, 100, 10, scratch);
  EXPECT_EQ(pixel_at(c, 5, 5), pixel_at(blurred, 5, 5));
  EXPECT_EQ(pixel_at(c, 199, 99), pixel_at(blurred, 199, 99));
  EXPECT_EQ(pixel_at(c, 100, 50), pixel_at(original, 100, 50));

  // No blur and a transparent colour: nothing visible.
  Canvas untouched = original;
  spot.state.blur = 0;
  apply_mask(untouched, spot, p, scratch);
  EXPECT_EQ(untouched.pixels, original.pixels);
  // Half opacity, black: the outside at half brightness, blurred by half the radius.
  Canvas dim = solid_canvas(200, 100, rgba_word(200, 100, 50));
  spot.state = {.rect = {0.4, 0.4, 0.2, 0.2}, .opacity = 0.5, .colour = rgba_word(0, 0, 0, 255)};
  apply_mask(dim, spot, p, scratch);
  EXPECT_EQ(pixel_at(dim, 0, 0), rgba_word(100, 50, 25));
  EXPECT_EQ(pixel_at(dim, 100, 50), rgba_word(200, 100, 50));
}

TEST(ApplyMask, ABlurMaskHidesTheDetailUnderIt) {
  Canvas c = noise(100, 100, 5);
  for (std::size_t i = 3; i < c.pixels.size(); i += 4) c.pixels[i] = 255;
  const Canvas original = c;
  MaskFrame m{.state = {.rect = {0.2, 0.2, 0.6, 0.6}, .opacity = 1, .blur = 1, .colour = rgba_word(0, 0, 0, 0)}};
  MaskScratch scratch;
  apply_mask(c, m, {.content_w = 100, .content_h = 100}, scratch);
  // Inside: the spread of neighbouring pixels falls from noise to almost nothing.
  int spread = 0;
  for (std::uint32_t x = 40; x < 60; ++x) spread = std::max(spread, std::abs(c.at(x, 50)[0] - c.at(x + 1, 50)[0]));
  EXPECT_LT(spread, 8);
  EXPECT_EQ(pixel_at(c, 5, 5), pixel_at(original, 5, 5));  // outside untouched
  // An invisible mask draws nothing.
  Canvas same = original;
  m.state.opacity = 1e-7;
  apply_mask(same, m, {.content_w = 100, .content_h = 100}, scratch);
  EXPECT_EQ(same.pixels, original.pixels);
}

TEST(ApplyMask, TheInsideOfAPlainMaskBlendsLikeItsEdge) {
  // Square corners, round corners, and a circle whose centre lies on a
  // pixel row's centre and between two columns (its inside holds no whole
  // pixel), feathered and not.
  struct Case {
    NormalizedRect rect;
    double radius, feather;
  } cases[] = {{{0.1, 0.1, 0.5, 0.5}, 0, 0}, {{0.1, 0.1, 0.5, 0.5}, 0.2, 3}, {{0.0125, 0.0125, 0.2, 0.4}, 0.5, 0},
               {{0.0125, 0.0125, 0.2, 0.4}, 0.5, 4}};
  for (const Case& c : cases) {
    Canvas canvas = noise(80, 40, 3);
    const FramePlacement p{.content_w = 80, .content_h = 40};
    MaskFrame m{.state = {.rect = c.rect, .radii = {c.radius, c.radius, c.radius, c.radius}, .opacity = 0.7,
                          .feather = c.feather, .colour = rgba_word(250, 10, 10, 200)}};
    const Canvas before = canvas;
    MaskScratch scratch;
    apply_mask(canvas, m, p, scratch);
    // Every pixel is the straight blend at its weight; the middle at the full weight.
    const double q = 0.7 * 200 / 255.0;
    const std::uint32_t cx = static_cast<std::uint32_t>((c.rect.x + c.rect.w / 2) * 80);
    const std::uint32_t cy = static_cast<std::uint32_t>((c.rect.y + c.rect.h / 2) * 40);
    const std::uint8_t* b = before.at(cx, cy);
    EXPECT_EQ(pixel_at(canvas, cx, cy),
              rgba_word(static_cast<std::uint8_t>(std::round(b[0] * (1 - q) + 250 * q)),
                        static_cast<std::uint8_t>(std::round(b[1] * (1 - q) + 10 * q)),
                        static_cast<std::uint8_t>(std::round(b[2] * (1 - q) + 10 * q))))
        << c.radius << " " << c.feather;
  }
}

TEST(ApplyMask, SharingTheWorkOverThreadsGivesTheSamePixels) {
  RowBands bands(3);
  const FramePlacement p{.content_x = 10, .content_y = 5, .content_w = 180, .content_h = 90};
  const MaskFrame masks[] = {
      {.state = {.rect = {0.1, 0.2, 0.5, 0.4}, .radii = {0.2, 0, 0.1, 0}, .opacity = 0.8, .blur = 0.4, .feather = 6,
                 .colour = rgba_word(10, 200, 30, 120)}},
      {.state = {.rect = {0.3, 0.3, 0.3, 0.3}, .radii = {0.5, 0.5, 0.5, 0.5}, .opacity = 0.9, .blur = 0.3,
                 .feather = 12, .colour = rgba_word(0, 0, 0, 150)},
       .inverted = true},
  };
  for (const MaskFrame& m : masks) {
    Canvas alone = noise(200, 100, 21), shared = alone;
    MaskScratch a, b;
    apply_mask(alone, m, p, a);
    apply_mask(shared, m, p, b, &bands);
    EXPECT_EQ(alone.pixels, shared.pixels) << m.inverted;
  }
}

// A mask drawn the plain way, every pixel on its own: the signed distance of
// its centre to the rounded rectangle, the weight that gives, and the blend
// at that weight, over the same rows and columns the mask covers. The blur is
// left to box_blur_region (tested above).
struct PlainMask {
  double cx, cy, hw, hh;
  double radius[4];

  double distance(double px, double py) const {
    const double x = px + 0.5, y = py + 0.5;
    const double r = radius[x < cx ? (y < cy ? 0 : 3) : (y < cy ? 1 : 2)];
    const double dx = std::abs(x - cx) - hw, dy = std::abs(y - cy) - hh;
    if (dx > -r && dy > -r) {
      const double ox = std::max(dx + r, 0.0), oy = std::max(dy + r, 0.0);
      return std::sqrt(ox * ox + oy * oy) - r;
    }
    return std::max(dx, dy);
  }
};

double smooth(double u) {
  u = std::clamp(u, 0.0, 1.0);
  return u * u * (3 - 2 * u);
}

void blend(std::uint8_t* p, std::uint32_t colour, double a) {
  const std::uint8_t c[3] = {red_of(colour), green_of(colour), blue_of(colour)};
  for (int k = 0; k < 3; ++k) p[k] = round_to_byte(p[k] * (1 - a) + c[k] * a);
  p[3] = 255;
}

Canvas reference_mask(const Canvas& original, const MaskFrame& mask, const FramePlacement& p) {
  Canvas c = original;
  const MaskState& s = mask.state;
  const double cw = p.content_w, ch = p.content_h, d = s.distance;
  const double rx = p.content_x + s.rect.x * cw - d, ry = p.content_y + s.rect.y * ch - d;
  const double rw = s.rect.w * cw + 2 * d, rh = s.rect.h * ch + 2 * d;
  PlainMask shape{.cx = rx + rw / 2, .cy = ry + rh / 2, .hw = rw / 2, .hh = rh / 2, .radius = {}};
  const double side = std::max({s.rect.w * cw, s.rect.h * ch, 1.0});
  for (int i = 0; i < 4; ++i) shape.radius[i] = std::max(std::min({s.radii[i] * side, shape.hw, shape.hh}), 0.0);
  // A plain mask's window shrinks by a negative feather; a spotlight's is
  // only where its weights are worked out.
  const double F = s.feather, grow = mask.inverted ? std::max(F, 0.0) : F;
  const std::int64_t W = c.width, H = c.height;
  const std::uint64_t radius =
      saturate_cast<std::uint64_t>(std::max(s.blur * s.opacity * std::max(W, H) * 0.05, 1.0));
  const bool blurred = s.blur * s.opacity > 1e-6;
  const std::int64_t cx0 = std::max<std::int64_t>(p.content_x, 0), cy0 = std::max<std::int64_t>(p.content_y, 0);
  const std::int64_t cx1 = std::min<std::int64_t>(p.content_x + p.content_w, W);
  const std::int64_t cy1 = std::min<std::int64_t>(p.content_y + p.content_h, H);
  MaskScratch scratch;
  if (!mask.inverted) {
    // Every pixel the rectangle covers in part is blurred and visited.
    const auto x0 = std::max(std::int64_t(std::floor(std::max(rx, 0.0))), cx0);
    const auto y0 = std::max(std::int64_t(std::floor(std::max(ry, 0.0))), cy0);
    const auto x1 = std::min(std::int64_t(std::ceil(std::min(rx + rw, double(W)))), cx1);
    const auto y1 = std::min(std::int64_t(std::ceil(std::min(ry + rh, double(H)))), cy1);
    if (blurred && x1 > x0 && y1 > y0)
      box_blur_region(c, std::uint32_t(x0), std::uint32_t(y0), std::uint32_t(x1 - x0), std::uint32_t(y1 - y0), radius,
                      scratch);
    const double q = s.opacity * alpha_of(s.colour) / 255.0;
    if (q < 1e-6) return c;
    const std::int64_t yb = std::max({std::int64_t(std::floor(std::max(ry - grow, 0.0))), cy0});
    const std::int64_t ye = std::min(cy1, std::int64_t(std::ceil(ry + rh + grow)));
    const std::int64_t xb = std::max({std::int64_t(std::floor(std::max(rx - grow, 0.0))), cx0});
    const std::int64_t xe = std::min(cx1, std::int64_t(std::ceil(rx + rw + grow)));
    for (std::int64_t y = yb; y < ye; ++y)
      for (std::int64_t x = xb; x < xe; ++x) {
        const double g = shape.distance(double(x), double(y));
        const double a = F > 0 ? smooth((F - g) / F) * q : (g <= 0.5 ? q : 0.0);
        if (a >= 1e-6) blend(c.at(std::uint32_t(x), std::uint32_t(y)), s.colour, std::min(a, 1.0));
      }
    return c;
  }
  const Canvas sharp = original;
  if (blurred) box_blur_region(c, 0, 0, c.width, c.height, radius, scratch);
  const double tint = s.opacity * alpha_of(s.colour) / 255.0;
  const std::int64_t bx0 = std::max(cx0, std::int64_t(std::floor(shape.cx - shape.hw - grow)));
  const std::int64_t bx1 = std::min(cx1, std::int64_t(std::ceil(shape.cx + shape.hw + grow)) + 1);
  const std::int64_t by0 = std::max(cy0, std::int64_t(std::floor(shape.cy - shape.hh - grow)));
  const std::int64_t by1 = std::min(cy1, std::int64_t(std::ceil(shape.cy + shape.hh + grow)) + 1);
  for (std::int64_t y = 0; y < H; ++y)
    for (std::int64_t x = 0; x < W; ++x) {
      std::uint8_t* px = c.at(std::uint32_t(x), std::uint32_t(y));
      double o = 1;
      if (y >= by0 && y < by1 && x >= bx0 && x < bx1) {
        const double g = shape.distance(double(x), double(y));
        o = F > 0 ? smooth(g / F) : (g >= 0 ? 1.0 : 0.0);
        if (blurred && 1 - o > 1e-6) {
          const std::uint8_t* u = sharp.at(std::uint32_t(x), std::uint32_t(y));
          for (int k = 0; k < 3; ++k) px[k] = round_to_byte(px[k] * o + u[k] * (1 - o));
          px[3] = 255;
        }
      }
      if (tint * o >= 1e-6) blend(px, s.colour, std::min(tint * o, 1.0));
    }
  return c;
}

// A spotlight over an element scrolled above the page's top, and one under a
// camera that puts part of the page off the canvas: the whole canvas around
// the page (title bar, frame, background) is blurred and wholly tinted, the
// page as its distances give, and nothing is allocated once it has drawn
// twice.
TEST(ApplyMask, ASpotlightBlursAndTintsAllAroundThePage) {
  const struct Case {
    const char* name;
    FramePlacement page;
    MaskFrame mask;
  } cases[] = {
      {"blurred and tinted, scrolled above the top",
       {.content_x = 10, .content_y = 14, .content_w = 100, .content_h = 60},
       {.state = {.rect = {0.3, -0.2, 0.3, 0.5}, .opacity = 1, .blur = 0.4, .feather = 5,
                  .colour = rgba_word(0, 0, 0, 160)},
        .inverted = true}},
      {"zoomed, the page past the canvas's left and bottom",
       {.content_x = -30, .content_y = 20, .content_w = 200, .content_h = 120},
       {.state = {.rect = {0.3, 0.1, 0.2, 0.2}, .opacity = 0.8, .blur = 0.2, .feather = 4,
                  .colour = rgba_word(0, 0, 0, 128)},
        .inverted = true}},
  };
  for (const Case& c : cases) {
    const Canvas original = noise(120, 80, 5);
    Canvas got = original;
    const long after_second = draw_four_times(got, original, c.mask, c.page);
    EXPECT_EQ(got.pixels, reference_mask(original, c.mask, c.page).pixels) << c.name;
    const auto on_page = page_on_canvas(c.page);
    int around = 0, unchanged = 0;
    for (std::uint32_t y = 0; y < got.height; ++y)
      for (std::uint32_t x = 0; x < got.width; ++x) {
        if (on_page(x, y)) continue;
        ++around;
        unchanged += pixel_at(got, x, y) == pixel_at(original, x, y);
      }
    EXPECT_GT(around, 1000) << c.name;
    EXPECT_EQ(unchanged, 0) << c.name << ": pixels around the page left as they were";
    if (kCountsAllocations) {
      EXPECT_EQ(after_second, 0) << c.name;
    }
  }
}

TEST(ApplyMask, MasksRememberedAcrossFramesDrawWhatAFreshMaskDraws) {
  // Five plain masks (more than the scratch remembers) drawn frame after
  // frame with one scratch, while pixels under, beside and far from them
  // change now and then, and one mask moves.
  const FramePlacement p{.content_x = -6, .content_y = 4, .content_w = 70, .content_h = 50};
  std::vector<MaskFrame> masks{
      {.state = {.rect = {0.1, 0.1, 0.3, 0.3}, .radii = {0.1, 0.1, 0.1, 0.1}, .opacity = 1, .blur = 0.3, .feather = 4,
                 .colour = rgba_word(0, 0, 0, 90)}},
      {.state = {.rect = {0.5, 0.2, 0.3, 0.5}, .opacity = 0.7, .blur = 0, .distance = 2, .feather = 0,
                 .colour = rgba_word(200, 10, 10, 255)}},
      {.state = {.rect = {0.6, 0.6, 0.5, 0.5}, .opacity = 1, .blur = 0.2, .feather = -2, .colour = kRed}},
      {.state = {.rect = {0.0, 0.5, 0.2, 0.2}, .opacity = 0.5, .blur = 0.1, .feather = 6,
                 .colour = rgba_word(0, 0, 255, 128)}},
      {.state = {.rect = {0.3, 0.3, 0.2, 0.2}, .opacity = 1, .blur = 0, .feather = 2, .colour = kGrey}},
  };
  MaskScratch kept;
  Canvas frame = noise(64, 48, 5);
  for (int n = 0; n < 12; ++n) {
    if (n % 4 == 1) frame.at(static_cast<std::uint32_t>(n * 5 % 64), static_cast<std::uint32_t>(n * 3 % 48))[1] ^= 0x33;
    if (n == 7) masks[4].state.rect.x += 0.05;
    const std::size_t drawn = n < 6 ? 3 : masks.size();
    Canvas got = frame, want = frame;
    MaskScratch fresh;
    for (std::size_t i = 0; i < drawn; ++i) {
      apply_mask(got, masks[i], p, kept);
      apply_mask(want, masks[i], p, fresh);
    }
    ASSERT_EQ(got.pixels, want.pixels) << "frame " << n;
  }
}

// A mask whose rectangle grows frame after frame (an animated update, a zoom
// over it) takes its scratch once more at the start, not every frame.
TEST(ApplyMask, AGrowingMaskAllocatesNothingAfterItsSecondFrame) {
  if (!kCountsAllocations) GTEST_SKIP() << "allocations are not counted under the sanitizers";
  const FramePlacement p{.content_x = 0, .content_y = 0, .content_w = 400, .content_h = 200};
  for (const double blur : {0.0, 0.3}) {
    MaskFrame mask{.state = {.rect = {0.1, 0.1, 0.1, 0.1}, .opacity = 1, .blur = blur, .feather = 4, .colour = kRed}};
    MaskScratch scratch;
    Canvas canvas = noise(400, 200, 9);
    long after_second = 0;
    for (int n = 0; n < 10; ++n) {
      mask.state.rect.w = mask.state.rect.h = 0.1 + 0.05 * n;
      testing::AllocationCount count;
      apply_mask(canvas, mask, p, scratch);
      if (n >= 2) after_second += count.count();
    }
    EXPECT_EQ(after_second, 0) << "blur " << blur;
  }
}

// A spotlight over a page where a few rows change every frame (typing, a
// ticking clock) blurs those rows again in a band, out of scratch taken by
// its second frame.
TEST(ApplyMask, ASpotlightOverAFewChangingRowsAllocatesNothingAfterItsSecondFrame) {
  if (!kCountsAllocations) GTEST_SKIP() << "allocations are not counted under the sanitizers";
  const FramePlacement p{.content_x = 0, .content_y = 0, .content_w = 400, .content_h = 200};
  const MaskFrame spot{.state = {.rect = {0.3, 0.3, 0.4, 0.4}, .opacity = 1, .blur = 0.02, .feather = 6,
                                 .colour = rgba_word(0, 0, 0, 120)},
                       .inverted = true};
  MaskScratch scratch;
  Canvas page = noise(400, 200, 4);
  long after_second = 0;
  for (int n = 0; n < 8; ++n) {
    page.at(static_cast<std::uint32_t>(10 + n), 150)[0] ^= 0x41;
    Canvas canvas = page;
    testing::AllocationCount count;
    apply_mask(canvas, spot, p, scratch);
    if (n >= 2) after_second += count.count();
  }
  EXPECT_EQ(after_second, 0);
}

TEST(ApplyMask, EveryPixelIsWhatItsOwnDistanceGives) {
  // Content partly off the canvas, translucent pixels (a pixel the mask does
  // not reach keeps its alpha), and masks whose rows run past the straight
  // sides, between and through the corner arcs.
  const FramePlacement p{.content_x = -12, .content_y = 6, .content_w = 150, .content_h = 80};
  struct Case {
    const char* name;
    NormalizedRect rect;
    std::array<double, 4> radii;
    double feather, distance, blur, opacity;
    std::uint32_t colour;
    bool inverted;
  };
  const Case cases[] = {
      {"round corners, feathered", {0.2, 0.15, 0.6, 0.5}, {0.1, 0.1, 0.1, 0.1}, 6, 0, 0, 1, rgba_word(0, 0, 0, 60), false},
      {"corners of their own", {0.1, 0.2, 0.5, 0.6}, {0.3, 0, 0.15, 0.05}, 4.5, 0, 0, 0.8, rgba_word(250, 10, 90, 200), false},
      {"hard edge", {0.25, 0.3, 0.4, 0.4}, {0.2, 0.2, 0.2, 0.2}, 0, 0, 0, 1, rgba_word(10, 200, 30, 255), false},
      {"a circle", {0.3, 0.1, 0.3, 0.3}, {0.5, 0.5, 0.5, 0.5}, 3, 0, 0, 0.9, rgba_word(30, 30, 200, 180), false},
      {"grown, past the content's edge", {0, 0.6, 0.5, 0.5}, {0.1, 0.2, 0.1, 0.2}, 5, 4, 0, 1, rgba_word(0, 0, 0, 255), false},
      {"negative feather, round corners", {0.2, 0.2, 0.5, 0.5}, {0.2, 0.1, 0, 0.3}, -3.5, 2, 0, 1, rgba_word(0, 90, 0, 200), false},
      {"blurred and tinted", {0.2, 0.2, 0.5, 0.5}, {0.1, 0.1, 0.1, 0.1}, 6, 0, 0.5, 1, rgba_word(0, 0, 0, 60), false},
      {"spotlight", {0.3, 0.3, 0.4, 0.3}, {0.05, 0.05, 0.05, 0.05}, 12, 0, 1, 1, rgba_word(0, 0, 0, 128), true},
      {"spotlight, hard edge", {0.2, 0.25, 0.5, 0.4}, {0.2, 0.1, 0, 0.3}, 0, 0, 0.4, 0.7, rgba_word(20, 20, 20, 200), true},
      {"spotlight, untinted", {0.1, 0.3, 0.3, 0.5}, {0.5, 0.5, 0.5, 0.5}, 5, 0, 0.3, 1, rgba_word(0, 0, 0, 0), true},
      {"spotlight, not blurred", {0.3, 0.2, 0.4, 0.4}, {0.1, 0.1, 0.1, 0.1}, 7, 2, 0, 0.6, rgba_word(90, 0, 0, 255), true},
  };
  for (const Case& c : cases) {
    const Canvas original = noise(160, 100, 17);
    const MaskFrame m{.state = {.rect = c.rect, .radii = c.radii, .opacity = c.opacity, .blur = c.blur,
                                .distance = c.distance, .feather = c.feather, .colour = c.colour},
                      .inverted = c.inverted};
    Canvas got = original;
    MaskScratch scratch;
    apply_mask(got, m, p, scratch);
    const Canvas want = reference_mask(original, m, p);
    for (std::uint32_t y = 0; y < got.height; ++y)
      for (std::uint32_t x = 0; x < got.width; ++x)
        ASSERT_EQ(pixel_at(got, x, y), pixel_at(want, x, y)) << c.name << " at " << x << "," << y;
  }
}

TEST(ApplyMask, ASpotlightOnThePartOfTheContentPastTheCanvasTintsEveryPixelOnce) {
  // A zoomed page reaching far past the canvas's right edge, the spotlight
  // on that part: its rows once tinted past the row's end into the next.
  const FramePlacement p{.content_x = -20, .content_y = -10, .content_w = 300, .content_h = 60};
  const Canvas original = noise(40, 30, 9);
  for (double blur : {0.0, 0.2}) {
    const MaskFrame m{.state = {.rect = {0.6, 0.3, 0.2, 0.4}, .radii = {0.1, 0.1, 0.1, 0.1}, .opacity = 1, .blur = blur,
                                .feather = 3, .colour = rgba_word(0, 0, 0, 128)},
                      .inverted = true};
    Canvas got = original;
    MaskScratch scratch;
    apply_mask(got, m, p, scratch);
    EXPECT_EQ(got.pixels, reference_mask(original, m, p).pixels) << blur;
  }
}

}  // namespace
}  // namespace tapeloom

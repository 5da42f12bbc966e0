/*
 * Checks the region blur and the mask painter on small canvases, by exact pixel comparison
 * wherever the result can be computed another way. The blur is held against a slow reference that
 * sums each window afresh, and against itself with fresh and reused scratch memory. The mask tests
 * give rectangles as fractions of a content area, so the pixel edges follow from multiplying by
 * its size. Noise canvases show up misplaced or stale pixels, while solid ones make the blended
 * values easy to work out by hand.
 */
#include "render/mask.hpp"

#include <gtest/gtest.h>

#include <random>
#include <span>

#include "pixel_fixtures.hpp"

namespace tapeloom {
namespace {

using testing::pixel_at;
using testing::solid_canvas;

constexpr std::uint32_t kGrey = rgba_word(100, 100, 100), kRed = rgba_word(255, 0, 0);

// A straightforward box blur to hold the running sums against: every window
// summed anew.
void reference_blur(Canvas& c, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h,
                    std::uint64_t radius) {
  // a holds a copy of the region and b the result of the horizontal step; the vertical step writes
  // back into a. Since only the copy is read, pixels outside the region never bleed into it.
  std::vector<std::uint8_t> a(std::size_t{w} * h * 4), b(a.size());
  for (std::uint32_t i = 0; i < h; ++i)
    for (std::uint32_t j = 0; j < w; ++j)
      for (int k = 0; k < 4; ++k) a[(i * w + j) * 4 + k] = c.at(x + j, y + i)[k];
  // Both directions run in each of the three rounds, and each result is cut to eight bits before
  // the next step reads it. The order matters for an exact match, because the rounding loss
  // carries forward.
  for (int pass = 0; pass < 3; ++pass) {
    for (std::uint32_t i = 0; i < h; ++i)
      for (std::uint32_t j = 0; j < w; ++j) {
        // The window is the half-open range lo to hi, clipped to the region. With w = 17 and
        // radius 2, j = 1 averages columns 0..3 and j = 16 averages columns 14..16. The test
        // before the subtraction keeps the unsigned value from wrapping.
        const std::uint64_t lo = j > radius ? j - radius : 0, hi = std::min<std::uint64_t>(j + radius + 1, w);
        for (int k = 0; k < 4; ++k) {
          std::uint64_t sum = 0;
          for (std::uint64_t q = lo; q < hi; ++q) sum += a[(i * w + q) * 4 + k];
          // Divides by the number of pixels really in the window, not by 2 * radius + 1, so edges
          // do not darken. The division rounds down.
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

// The same seed gives the same bytes on every platform, since the standard fixes the mt19937
// sequence. Alpha is random too; tests that need an opaque canvas overwrite it.
Canvas noise(std::uint32_t w, std::uint32_t h, unsigned seed) {
  Canvas c = *Canvas::create(w, h);
  std::mt19937 rng(seed);
  for (auto& byte : c.pixels) byte = static_cast<std::uint8_t>(rng());
  return c;
}

TEST(BoxBlurRegion, RunningSumsMatchAveragingEveryWindow) {
  // Radius 16 on 17 columns is the smallest that makes every window span the whole width; 8 does
  // so for the middle column only. A window of 257 rows can sum to 257 * 255 = 65535, while 259
  // rows can reach 66045. Regions one pixel wide or high are here as well.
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
    // Whole canvases are compared, so a write outside the region fails too.
    EXPECT_EQ(got.pixels, want.pixels) << c.x << "," << c.y << " " << c.w << "x" << c.h << " r" << c.radius;
  }
}

TEST(BoxBlurRegion, ARadiusBeyondTheRegionGivesTheSameAsTheRegionsSize) {
  const Canvas original = noise(23, 9, 3);
  // Radius 23 already reaches past both sides of the 23 x 9 region, so each window is the full row
  // or column and a larger radius can add nothing.
  Canvas at_size = original, huge = original;
  MaskScratch scratch;
  box_blur_region(at_size, 0, 0, 23, 9, 23, scratch);
  // Once j + radius + 1 overflowed here.
  box_blur_region(huge, 0, 0, 23, 9, std::numeric_limits<std::uint64_t>::max(), scratch);
  EXPECT_EQ(huge.pixels, at_size.pixels);
  Canvas untouched = original;
  // A radius of 0 and a region of zero width are both valid calls that leave the canvas as it was.
  box_blur_region(untouched, 0, 0, 23, 9, 0, scratch);
  box_blur_region(untouched, 0, 0, 0, 9, 5, scratch);
  EXPECT_EQ(untouched.pixels, original.pixels);
}

// One scratch kept across frames, as the compositor keeps it: frames whose
// pixels under a region did not change reuse its blur, others blur afresh,
// and either way the result is the one a fresh blur gives — also with more
// regions at once than the scratch remembers.
TEST(BoxBlurRegion, BlursRememberedAcrossFramesGiveWhatAFreshBlurGives) {
  struct Region {
    std::uint32_t x, y, w, h;
    std::uint64_t radius;
  };
  // The second and third regions share a rectangle and differ only in radius, as do the first and
  // last. A remembered blur found by rectangle alone would be the wrong one.
  const Region regions[] = {{0, 0, 40, 30, 3}, {5, 4, 12, 9, 2}, {5, 4, 12, 9, 5}, {20, 10, 15, 15, 1},
                            {1, 1, 30, 20, 4}, {0, 0, 40, 30, 200}};
  MaskScratch kept;
  Canvas frame = noise(40, 30, 11);
  for (int n = 0; n < 8; ++n) {
    // Happens at n = 2 and n = 5. At n = 2 the pixel (8, 7) lies in all three regions in use; at n
    // = 5 the pixel (20, 7) lies in some of the six and not in others, so stale and reusable blurs
    // meet in one frame.
    if (n % 3 == 2) frame.at(static_cast<std::uint32_t>(n * 4), 7)[0] ^= 0x5a;  // a pixel changes now and then
    // Three regions at first, which the scratch remembers; then all six.
    for (const Region& r : std::span(regions, n < 5 ? 3 : std::size(regions))) {
      // Each region starts again from the unblurred frame, so overlapping regions do not feed each
      // other.
      Canvas got = frame, want = frame;
      MaskScratch fresh;
      box_blur_region(got, r.x, r.y, r.w, r.h, r.radius, kept);
      box_blur_region(want, r.x, r.y, r.w, r.h, r.radius, fresh);
      ASSERT_EQ(got.pixels, want.pixels) << "frame " << n << " at " << r.x << "," << r.y << " " << r.w << "x" << r.h
                                         << " r" << r.radius;
    }
  }
}

// A mask at full opacity that is not inverted; with the default colour and no feather it replaces
// what it covers.
MaskFrame plain(NormalizedRect rect, double feather = 0, std::uint32_t colour = kRed) {
  return {.state = {.rect = rect, .opacity = 1, .feather = feather, .colour = colour}, .inverted = false};
}
const FramePlacement kWhole{.content_x = 0, .content_y = 0, .content_w = 20, .content_h = 20};

TEST(ApplyMask, APlainMaskWithoutFeatherCoversItsRectangle) {
  Canvas c = solid_canvas(20, 20, kGrey);
  MaskScratch scratch;
  apply_mask(c, plain({0.25, 0.25, 0.5, 0.5}), kWhole, scratch);  // pixels 5..14
  for (std::uint32_t x = 0; x < 20; ++x)
    EXPECT_EQ(pixel_at(c, x, 10), x >= 5 && x <= 14 ? kRed : kGrey) << x;
}

TEST(ApplyMask, FeatherFadesOutsideTheRectangleOnly) {
  Canvas c = solid_canvas(40, 20, kGrey);
  MaskScratch scratch;
  const FramePlacement p{.content_x = 0, .content_y = 0, .content_w = 40, .content_h = 20};
  apply_mask(c, plain({0.25, 0, 0.25, 1}, 10), p, scratch);  // x 10..19
  for (std::uint32_t x = 10; x < 20; ++x) EXPECT_EQ(pixel_at(c, x, 5), kRed) << x;
  // Starts at the highest value so the first comparison cannot fail. Equal neighbours are allowed,
  // but each of the ten pixels must stay above the grey's 100, and the next one must be exactly
  // grey.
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
  // The pixel's centre (10.5, 0.5) is about 9.5 from the circle's centre, inside the radius of 10.
  EXPECT_EQ(pixel_at(c, 10, 0), kRed);
  EXPECT_EQ(pixel_at(c, 0, 0), kGrey);
  EXPECT_EQ(pixel_at(c, 19, 19), kGrey);
  EXPECT_EQ(pixel_at(c, 2, 2), kGrey);  // distance from the centre ≈ 10.6
}

TEST(ApplyMask, APlainMaskStaysInsideTheContentAndASpotlightCoversAllOutsideIt) {
  const FramePlacement content{.content_x = 5, .content_y = 5, .content_w = 10, .content_h = 10};
  Canvas c = solid_canvas(20, 20, kGrey);
  MaskScratch scratch;
  // On the 10-pixel content this rectangle runs from -5 to 25, past the whole canvas, so only
  // clipping to the content can keep pixel (4, 10) grey.
  MaskFrame m = plain({-1, -1, 3, 3}, 5);
  apply_mask(c, m, content, scratch);
  EXPECT_EQ(pixel_at(c, 4, 10), kGrey);
  EXPECT_EQ(pixel_at(c, 5, 10), kRed);
  EXPECT_EQ(pixel_at(c, 14, 14), kRed);
  EXPECT_EQ(pixel_at(c, 15, 15), kGrey);

  Canvas s = solid_canvas(20, 20, kGrey);
  // The clear rectangle is exactly the content, so all the red seen lies in the border around it.
  MaskFrame spot = plain({0, 0, 1, 1});
  spot.inverted = true;
  apply_mask(s, spot, content, scratch);
  EXPECT_EQ(pixel_at(s, 0, 0), kRed);
  EXPECT_EQ(pixel_at(s, 4, 10), kRed);
  EXPECT_EQ(pixel_at(s, 10, 10), kGrey);
}

TEST(ApplyMask, ASpotlightBlursAndTintsOutsideAndLeavesTheInsideSharp) {
  Canvas c = noise(200, 100, 11);
  for (std::size_t i = 3; i < c.pixels.size(); i += 4) c.pixels[i] = 255;
  const Canvas original = c;
  const FramePlacement p{.content_x = 0, .content_y = 0, .content_w = 200, .content_h = 100};
  // The colour's alpha is 0, so the blur is the only visible effect. The clear rectangle covers
  // columns 80..119 and rows 40..59.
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
  // The canvas has one colour, which averaging leaves unchanged, so the check sees only the tint:
  // half of 200, 100 and 50.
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
  // The blur is still 1 here, so the tiny opacity alone must stop the mask from drawing.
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
    // The cast picks the pixel holding the rectangle's centre. For the circles the centre row is
    // (0.0125 + 0.2) * 40 = 8.5, which gives row 8.
    const std::uint32_t cx = static_cast<std::uint32_t>((c.rect.x + c.rect.w / 2) * 80);
    const std::uint32_t cy = static_cast<std::uint32_t>((c.rect.y + c.rect.h / 2) * 40);
    const std::uint8_t* b = before.at(cx, cy);
    // The weight q is about 0.549, so a red of 100 becomes 100 * 0.451 + 250 * 0.549, rounded to
    // 182. The canvas's own alpha, random here, plays no part in the expected colour.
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
  // One plain and one inverted mask, both with blur, feather and rounded corners, so each kind of
  // work is split between threads.
  const MaskFrame masks[] = {
      {.state = {.rect = {0.1, 0.2, 0.5, 0.4}, .radii = {0.2, 0, 0.1, 0}, .opacity = 0.8, .blur = 0.4, .feather = 6,
                 .colour = rgba_word(10, 200, 30, 120)}},
      {.state = {.rect = {0.3, 0.3, 0.3, 0.3}, .radii = {0.5, 0.5, 0.5, 0.5}, .opacity = 0.9, .blur = 0.3,
                 .feather = 12, .colour = rgba_word(0, 0, 0, 150)},
       .inverted = true},
  };
  for (const MaskFrame& m : masks) {
    Canvas alone = noise(200, 100, 21), shared = alone;
    // Separate scratches keep the second run from reusing a blur the first one made.
    MaskScratch a, b;
    apply_mask(alone, m, p, a);
    apply_mask(shared, m, p, b, &bands);
    EXPECT_EQ(alone.pixels, shared.pixels) << m.inverted;
  }
}

}  // namespace
}  // namespace tapeloom

#include "render/window/source_crop.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "render/pixel_fixtures.hpp"

namespace tapeloom {
namespace {

using testing::canvas_from;
using testing::pixel_at;

constexpr std::uint32_t kWhite = rgba_word(255, 255, 255);

// White content inside a border of `width` pixels of `border`.
Canvas bordered(std::uint32_t w, std::uint32_t h, std::uint32_t width, std::uint32_t border) {
  return canvas_from(w, h, [&](std::uint32_t x, std::uint32_t y) {
    const bool edge = x < width || y < width || x >= w - width || y >= h - width;
    return edge ? border : kWhite;
  });
}

TEST(CropSource, CutsInsetsAndNeverOverruns) {
  const Canvas frame = canvas_from(10, 8, [](std::uint32_t x, std::uint32_t y) { return rgba_word(x, y, 0); });
  struct Case {
    WindowCropInsets in;
    std::uint32_t w, h, first_x, first_y;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, 10, 8, 0, 0},
      {{1, 2, 3, 4}, 4, 4, 2, 1},
      {{20, 0, 0, 0}, 0, 0, 0, 0},    // more than the height: nothing left
      {{0, 9, 0, 9}, 0, 0, 0, 0},     // left + right beyond the width
      {{7, 0, 0, 0}, 10, 1, 0, 7},
  };
  for (const Case& c : cases) {
    const ImageView v = crop_source(frame, c.in);
    EXPECT_EQ(v.width, c.w);
    EXPECT_EQ(v.height, c.h);
    if (!v.empty()) {
      EXPECT_EQ(read_pixel(v.row(0)), rgba_word(c.first_x, c.first_y, 0));
    }
  }
}

TEST(CleanEdges, RepaintsDarkNeutralBordersUpToThreePixels) {
  struct Case {
    std::uint32_t width;
    std::uint32_t border;
    bool cleaned;
  };
  const Case cases[] = {
      {1, rgba_word(40, 40, 40), true},
      {2, rgba_word(40, 40, 40), true},
      {3, rgba_word(40, 40, 40), true},
      {4, rgba_word(40, 40, 40), false},
      {2, rgba_word(120, 0, 0), false},          // saturated: not neutral
      {2, rgba_word(40, 40, 40, 200), false},    // alpha 200 is never dark neutral
      {2, rgba_word(40, 40, 40, 201), true},
      {2, rgba_word(160, 154, 160), true},       // brightest and widest spread that count
      {2, rgba_word(161, 161, 161), false},
  };
  for (const Case& c : cases) {
    Canvas img = bordered(20, 12, c.width, c.border);
    clean_edges(img);
    for (std::uint32_t y = 0; y < img.height; ++y)
      for (std::uint32_t x = 0; x < img.width; ++x) {
        const bool edge = x < c.width || y < c.width || x >= 20 - c.width || y >= 12 - c.width;
        if (!edge) continue;
        ASSERT_EQ(pixel_at(img, x, y), c.cleaned ? kWhite : c.border)
            << "width " << c.width << " border " << std::hex << c.border << " at " << std::dec << x << "," << y;
      }
  }
}

TEST(CleanEdges, SkipsImagesSmallerThanFivePixels) {
  Canvas narrow = bordered(4, 10, 1, rgba_word(40, 40, 40));
  const Canvas before = narrow;
  clean_edges(narrow);
  EXPECT_EQ(narrow.pixels, before.pixels);
}

// The captured window's rounded corners leave desktop-dark pixels outside
// the arc; content is light blue.
Canvas with_dark_corners(std::uint32_t w, std::uint32_t h, std::uint32_t radius) {
  const std::uint32_t page = rgba_word(200, 220, 255);
  return canvas_from(w, h, [&](std::uint32_t x, std::uint32_t y) {
    const double r = radius;
    const double cx = x < r ? r : x >= w - r ? w - r : x + 0.5;
    const double cy = y < r ? r : y >= h - r ? h - r : y + 0.5;
    const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
    return d > r ? rgba_word(30, 30, 30) : page;
  });
}

TEST(CleanCorners, ReplacesDarkCornersByNearbyPage) {
  const std::uint32_t page = rgba_word(200, 220, 255);
  Canvas none = with_dark_corners(40, 30, 6);
  clean_corners(none, 12, ChromeStyle::none);
  for (auto [x, y] : {std::pair{0u, 0u}, {39u, 0u}, {0u, 29u}, {39u, 29u}}) EXPECT_EQ(pixel_at(none, x, y), page);

  // With a title bar only the bottom corners are cleaned.
  Canvas mac = with_dark_corners(40, 30, 6);
  clean_corners(mac, 12, ChromeStyle::macos);
  EXPECT_EQ(pixel_at(mac, 0, 0), rgba_word(30, 30, 30));
  EXPECT_EQ(pixel_at(mac, 39, 0), rgba_word(30, 30, 30));
  EXPECT_EQ(pixel_at(mac, 0, 29), page);
  EXPECT_EQ(pixel_at(mac, 39, 29), page);

  // A diameter larger than half the image is skipped, and so is 0.
  for (std::uint32_t d : {0u, 16u}) {
    Canvas img = with_dark_corners(30, 30, 6);
    const Canvas before = img;
    clean_corners(img, d, ChromeStyle::none);
    EXPECT_EQ(img.pixels, before.pixels) << d;
  }
}

TEST(NeedsCleaning, FalseOnlyWhenCleaningWouldChangeNothing) {
  const std::uint32_t dark = rgba_word(30, 30, 30);
  struct Case {
    std::uint32_t x, y;  // the one dark pixel in a 40 x 30 white image
    ChromeStyle style;
    bool needed;
  };
  const Case cases[] = {
      {20, 15, ChromeStyle::none, false},   // interior: no pass reaches it
      {2, 15, ChromeStyle::none, true},     // inside the three-pixel band
      {3, 15, ChromeStyle::none, false},    // just outside it
      {6, 6, ChromeStyle::none, true},      // top-left corner square (diameter 8)
      {6, 6, ChromeStyle::macos, false},    // top corners are not cleaned under a title bar
      {6, 25, ChromeStyle::macos, true},    // bottom-left corner square
  };
  for (const Case& c : cases) {
    Canvas img = testing::solid_canvas(40, 30, kWhite);
    write_pixel(img.at(c.x, c.y), dark);
    EXPECT_EQ(needs_cleaning(img, 8, c.style), c.needed) << c.x << "," << c.y;
  }
  // Random pictures of dark and light pixels: whenever cleaning is said to be
  // unneeded, cleaning indeed changes nothing.
  std::uint32_t seed = 12345;
  auto next = [&] { return seed = seed * 1103515245 + 12345; };
  int unneeded = 0;
  for (int round = 0; round < 400; ++round) {
    const std::uint32_t density = next() % 40;  // dark pixels per thousand
    Canvas img = testing::canvas_from(24, 18, [&](std::uint32_t, std::uint32_t) {
      return (next() >> 8) % 1000 < density ? dark : rgba_word(200, 210, 220);
    });
    const ChromeStyle style = round % 2 ? ChromeStyle::none : ChromeStyle::windows;
    if (needs_cleaning(img, 6, style)) continue;
    ++unneeded;
    Canvas cleaned = img;
    clean_corners(cleaned, 6, style);
    clean_edges(cleaned);
    ASSERT_EQ(cleaned.pixels, img.pixels) << "round " << round;
  }
  EXPECT_GT(unneeded, 10);
}



// Cleaning in pieces, as a page kept across frames is cleaned: the two bands
// on their own and the rows between them on their own (twice, as a row
// cleaned on an earlier frame is) give what cleaning the whole page gives,
// for pages speckled with dark pixels that make every walk and corner work.
TEST(CleaningBands, BandsAndRowsAloneGiveTheWholeCleaning) {
  struct Case {
    std::uint32_t w, h, diameter;
    ChromeStyle style;
  };
  const Case cases[] = {{64, 60, 6, ChromeStyle::none},  {64, 60, 6, ChromeStyle::macos}, {40, 90, 0, ChromeStyle::none},
                        {33, 80, 10, ChromeStyle::none}, {120, 40, 4, ChromeStyle::windows}};
  for (const Case& c : cases) {
    std::mt19937 rng(c.w * 7 + c.h);
    const Canvas page = canvas_from(c.w, c.h, [&](std::uint32_t, std::uint32_t) {
      const std::uint8_t g = static_cast<std::uint8_t>(rng() % 60);
      return rng() % 3 == 0 ? rgba_word(200, 180, g) : rgba_word(g, g, g);
    });
    Canvas whole = page;
    clean_corners(whole, c.diameter, c.style);
    clean_edges(whole);
    const std::uint32_t band = cleaning_band_rows(c.w, c.h, c.diameter);
    ASSERT_LT(2 * band, c.h) << c.w << "x" << c.h;
    Canvas pieces = page;
    clean_band(pieces, c.diameter, c.style, true);
    clean_band(pieces, c.diameter, c.style, false);
    clean_row_edges(pieces, band, c.h - band);
    clean_row_edges(pieces, band, c.h - band);
    EXPECT_EQ(pieces.pixels, whole.pixels) << c.w << "x" << c.h << " diameter " << c.diameter;

    // Whether cleaning is needed, asked of the same pieces, for light pages
    // with one dark pixel anywhere.
    for (int k = 0; k < 200; ++k) {
      Canvas light = canvas_from(c.w, c.h, [](std::uint32_t, std::uint32_t) { return kWhite; });
      write_pixel(light.at(rng() % c.w, rng() % c.h), rgba_word(30, 30, 30));
      bool any = needs_cleaning_rows(light, c.diameter, c.style, 0, band) ||
                 needs_cleaning_rows(light, c.diameter, c.style, c.h - band, c.h);
      for (std::uint32_t y = band; y < c.h - band; ++y) any |= needs_cleaning_rows(light, c.diameter, c.style, y, y + 1);
      ASSERT_EQ(any, needs_cleaning(light, c.diameter, c.style)) << c.w << "x" << c.h << " try " << k;
    }

    // And what a kept page's row versions rely on: changing one row changes
    // the cleaned page in that row only, or, in a band, in that band only.
    for (std::uint32_t y = 0; y < c.h; ++y) {
      Canvas changed = page;
      for (std::uint32_t x = 0; x < c.w; ++x) write_pixel(changed.at(x, y), rng() % 2 ? kWhite : rgba_word(9, 9, 9));
      clean_corners(changed, c.diameter, c.style);
      clean_edges(changed);
      const std::uint32_t first = y < band ? 0 : y >= c.h - band ? c.h - band : y;
      const std::uint32_t last = y < band ? band : y >= c.h - band ? c.h : y + 1;
      for (std::uint32_t r = 0; r < c.h; ++r) {
        if (r >= first && r < last) continue;
        ASSERT_TRUE(std::equal(changed.row(r), changed.row(r) + changed.stride(), whole.row(r)))
            << c.w << "x" << c.h << " diameter " << c.diameter << ": row " << y << " changed row " << r;
      }
    }
  }
}

}  // namespace
}  // namespace tapeloom

#include "render/draw/resize.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

#include "render/pixel_fixtures.hpp"

namespace tapeloom {
namespace {

using testing::canvas_from;
using testing::pixel_at;
using testing::solid_canvas;

constexpr ResampleFilter kFilters[] = {ResampleFilter::box,      ResampleFilter::bilinear, ResampleFilter::hamming,
                                       ResampleFilter::catmull_rom, ResampleFilter::mitchell, ResampleFilter::gaussian,
                                       ResampleFilter::lanczos3};

// Straightforward double-precision separable convolution, the yardstick of
// the fixed-point vector code.
double ref_kernel(ResampleFilter f, double x) {
  x = std::abs(x);
  auto sinc = [](double v) { return v == 0 ? 1.0 : std::sin(v * std::numbers::pi) / (v * std::numbers::pi); };
  switch (f) {
    case ResampleFilter::box: return x <= 0.5 ? 1 : 0;
    case ResampleFilter::bilinear: return x < 1 ? 1 - x : 0;
    case ResampleFilter::hamming: return x >= 1 ? 0 : sinc(x) * (0.54 + 0.46 * std::cos(x * std::numbers::pi));
    case ResampleFilter::catmull_rom:
      return x < 1 ? 1.5 * x * x * x - 2.5 * x * x + 1 : x < 2 ? -0.5 * x * x * x + 2.5 * x * x - 4 * x + 2 : 0;
    case ResampleFilter::mitchell:
      return x < 1   ? (7 * x * x * x - 12 * x * x + 16.0 / 3) / 6
             : x < 2 ? (-7.0 / 3 * x * x * x + 12 * x * x - 20 * x + 32.0 / 3) / 6
                     : 0;
    case ResampleFilter::gaussian: return x < 3 ? std::exp(-2 * x * x) : 0;
    case ResampleFilter::lanczos3: return x < 3 ? sinc(x) * sinc(x / 3) : 0;
  }
  return 0;
}
double ref_support(ResampleFilter f) {
  switch (f) {
    case ResampleFilter::box: return 0.5;
    case ResampleFilter::bilinear:
    case ResampleFilter::hamming: return 1;
    case ResampleFilter::catmull_rom:
    case ResampleFilter::mitchell: return 2;
    default: return 3;
  }
}
std::vector<double> ref_axis(const std::vector<double>& in, std::size_t n_in, std::size_t count, std::size_t step,
                             std::size_t n_out, ResampleFilter f) {
  // in: `count` lines of n_in samples, sample i of line l at l*step... kept simple: lines are contiguous.
  std::vector<double> out(count * n_out);
  const double scale = double(n_in) / n_out, fs = std::max(scale, 1.0), sup = ref_support(f) * fs;
  for (std::size_t o = 0; o < n_out; ++o) {
    const double c = (o + 0.5) * scale;
    const long lo = std::max<long>(long(c - sup + 0.5), 0), hi = std::min<long>(long(c + sup + 0.5), long(n_in));
    double sum = 0;
    std::vector<double> w;
    for (long i = lo; i < hi; ++i) w.push_back(ref_kernel(f, (i - c + 0.5) / fs)), sum += w.back();
    for (std::size_t l = 0; l < count; ++l) {
      double acc = 0;
      for (long i = lo; i < hi; ++i) acc += in[l * step + i] * w[i - lo] / sum;
      out[l * n_out + o] = acc;
    }
  }
  return out;
}

// One channel of an opaque image resized by the reference.
std::vector<double> ref_resize_channel(const Canvas& src, int ch, std::uint32_t w, std::uint32_t h,
                                       ResampleFilter f) {
  std::vector<double> rows(src.width * std::size_t{src.height});
  for (std::uint32_t y = 0; y < src.height; ++y)
    for (std::uint32_t x = 0; x < src.width; ++x) rows[y * src.width + x] = src.at(x, y)[ch];
  std::vector<double> hpass =
      w == src.width ? rows : ref_axis(rows, src.width, src.height, src.width, w, f);
  // Transpose, filter columns as lines, transpose back.
  std::vector<double> cols(std::size_t{w} * src.height);
  for (std::uint32_t y = 0; y < src.height; ++y)
    for (std::uint32_t x = 0; x < w; ++x) cols[x * src.height + y] = std::clamp(std::round(hpass[y * w + x]), 0.0, 255.0);
  std::vector<double> vpass = h == src.height ? cols : ref_axis(cols, src.height, w, src.height, h, f);
  std::vector<double> out(std::size_t{w} * h);
  for (std::uint32_t x = 0; x < w; ++x)
    for (std::uint32_t y = 0; y < h; ++y) out[y * w + x] = vpass[x * h + y];
  return out;
}

TEST(Resize, MatchesFloatingPointConvolutionForEveryFilter) {
  std::mt19937 rng(7);
  const Canvas src = canvas_from(37, 23, [&](std::uint32_t, std::uint32_t) {
    return rgba_word(rng() & 0xff, rng() & 0xff, rng() & 0xff, 255);
  });
  // Shrinking, enlarging, one axis only, and odd widths that leave vector tails.
  const std::pair<std::uint32_t, std::uint32_t> sizes[] = {{19, 11}, {80, 50}, {37, 9}, {13, 23}, {5, 61}};
  for (ResampleFilter f : kFilters) {
    for (auto [w, h] : sizes) {
      const Canvas out = resize_rgba(src, w, h, f);
      ASSERT_EQ(out.width, w);
      ASSERT_EQ(out.height, h);
      for (int ch = 0; ch < 3; ++ch) {
        const auto ref = ref_resize_channel(src, ch, w, h, f);
        for (std::uint32_t y = 0; y < h; ++y)
          for (std::uint32_t x = 0; x < w; ++x)
            ASSERT_NEAR(out.at(x, y)[ch], std::clamp(ref[y * w + x], 0.0, 255.0), 1.6)
                << "filter " << int(f) << " to " << w << "x" << h << " at " << x << "," << y << " channel " << ch;
      }
    }
  }
}

// The row pass to the bit: each target pixel is the fixed-point sum of its
// taps (coefficients of 14 fraction bits, rounded, the remainder given to
// the biggest), whatever the tap counts of neighbours, at the row's right
// edge and for an odd last pixel.
TEST(Resize, TheRowPassGivesTheFixedPointSumOfEveryTap) {
  std::mt19937 rng(11);
  constexpr std::uint32_t kIn = 37, kRows = 3;
  const Canvas src = canvas_from(kIn, kRows, [&](std::uint32_t, std::uint32_t) {
    return rgba_word(rng() & 0xff, rng() & 0xff, rng() & 0xff, 255);
  });
  // Shrinking by 1.12 to 3.4 and enlarging: tap counts of every remainder
  // by four, and odd and even widths.
  for (ResampleFilter f : kFilters) {
    for (std::uint32_t out_w : {33u, 29u, 26u, 19u, 16u, 11u, 50u, 81u}) {
      const Canvas out = resize_rgba(src, out_w, kRows, f);
      const double scale = double(kIn) / out_w, fs = std::max(scale, 1.0), reach = ref_support(f) * fs;
      for (std::uint32_t o = 0; o < out_w; ++o) {
        const double centre = (o + 0.5) * scale;
        const long lo = std::max<long>(long(centre - reach + 0.5), 0);
        const long hi = std::min<long>(long(centre + reach + 0.5), long(kIn));
        std::vector<double> w;
        double sum = 0;
        for (long i = lo; i < hi; ++i) sum += w.emplace_back(ref_kernel(f, (i - centre + 0.5) / fs));
        std::vector<int> k;
        long first = lo;
        if (w.empty() || sum == 0) {
          first = std::clamp<long>(long(centre), 0, kIn - 1);
          k = {1 << 14};
        } else {
          int total = 0;
          std::size_t biggest = 0;
          for (std::size_t j = 0; j < w.size(); ++j) {
            total += k.emplace_back(int(std::lround(w[j] / sum * (1 << 14))));
            if (k[j] > k[biggest]) biggest = j;
          }
          k[biggest] += (1 << 14) - total;
        }
        for (std::uint32_t y = 0; y < kRows; ++y)
          for (int ch = 0; ch < 4; ++ch) {
            int acc = 1 << 13;
            for (std::size_t j = 0; j < k.size(); ++j) acc += src.at(std::uint32_t(first + j), y)[ch] * k[j];
            ASSERT_EQ(out.at(o, y)[ch], std::clamp(acc >> 14, 0, 255))
                << "filter " << int(f) << " to " << out_w << " at " << o << "," << y << " channel " << ch;
          }
      }
    }
  }
}

TEST(Resize, FlatColourStaysExactlyFlat) {
  const Canvas src = solid_canvas(31, 17, rgba_word(200, 10, 77, 255));
  for (ResampleFilter f : kFilters) {
    for (auto [w, h] : {std::pair{7u, 5u}, std::pair{95u, 40u}}) {
      const Canvas out = resize_rgba(src, w, h, f);
      for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) ASSERT_EQ(pixel_at(out, x, y), rgba_word(200, 10, 77, 255));
    }
  }
}

TEST(Resize, EmptySourceOrTargetGivesTransparentImageOfRequestedSize) {
  const Canvas empty;
  const Canvas from_empty = resize_rgba(empty, 4, 3, ResampleFilter::catmull_rom);
  EXPECT_EQ(from_empty.width, 4u);
  EXPECT_EQ(from_empty.height, 3u);
  for (std::uint8_t b : from_empty.pixels) EXPECT_EQ(b, 0);
  const Canvas to_zero = resize_rgba(solid_canvas(4, 4, 0xffffffff), 0, 5, ResampleFilter::lanczos3);
  EXPECT_EQ(to_zero.width, 0u);
  EXPECT_EQ(to_zero.height, 5u);
  EXPECT_TRUE(to_zero.pixels.empty());
}

TEST(Resize, TransparentPixelsLendNoColour) {
  // Opaque red beside fully transparent green.
  const Canvas src = canvas_from(2, 1, [](std::uint32_t x, std::uint32_t) {
    return x == 0 ? rgba_word(255, 0, 0, 255) : rgba_word(0, 255, 0, 0);
  });
  for (ResampleFilter f : {ResampleFilter::catmull_rom, ResampleFilter::lanczos3, ResampleFilter::bilinear}) {
    const Canvas out = resize_rgba(src, 16, 3, f);
    for (std::uint32_t x = 0; x < 16; ++x) {
      const std::uint8_t* p = out.at(x, 1);
      if (p[3] == 0) continue;
      EXPECT_EQ(p[1], 0) << "green leaked at x=" << x;
      EXPECT_GE(p[0], 250) << "red washed out at x=" << x;
    }
  }
  // The straight mode filters all channels alike, so green does leak there.
  const Canvas straight = resize_rgba(src, 16, 3, ResampleFilter::bilinear, AlphaHandling::straight);
  EXPECT_GT(straight.at(8, 1)[1], 0);
}

TEST(Resize, ResizerReportsOpaqueSources) {
  Resizer r;
  Canvas dst = *Canvas::create(3, 3);
  EXPECT_TRUE(r.resize(solid_canvas(6, 6, rgba_word(1, 2, 3, 255)), dst, ResampleFilter::catmull_rom));
  EXPECT_FALSE(r.resize(solid_canvas(6, 6, rgba_word(1, 2, 3, 254)), dst, ResampleFilter::catmull_rom));
}

// Successive frames of a picture, each changing a few rows (some of them
// half transparent), resized both ways must come out exactly as a fresh
// resize of each frame, whatever the sizes, filter and threads.
TEST(FrameResizer, GivesExactlyWhatAFreshResizeGives) {
  struct Case {
    std::uint32_t in_w, in_h, out_w, out_h;
    ResampleFilter filter;
  };
  const Case cases[] = {
      {64, 48, 40, 30, ResampleFilter::catmull_rom},  // shrink both ways
      {40, 30, 97, 71, ResampleFilter::catmull_rom},  // enlarge both ways
      {64, 48, 64, 31, ResampleFilter::lanczos3},     // height only
      {64, 48, 33, 48, ResampleFilter::mitchell},     // width only
      {50, 40, 50, 40, ResampleFilter::box},          // same size
  };
  std::mt19937 rng(7);
  RowBands bands(2);
  for (const Case& c : cases)
    for (RowBands* b : {static_cast<RowBands*>(nullptr), &bands}) {
      Canvas frame = canvas_from(c.in_w, c.in_h, [](std::uint32_t x, std::uint32_t y) {
        return rgba_word(static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 3), 90);
      });
      FrameResizer incremental;
      Canvas kept = *Canvas::create(c.out_w, c.out_h);
      for (int n = 0; n < 12; ++n) {
        if (n > 0) {
          // Change a band of rows; every third frame a half transparent one,
          // and one frame changes nothing at all.
          const std::uint32_t y0 = rng() % c.in_h, rows = n == 5 ? 0 : 1 + rng() % 3;
          for (std::uint32_t y = y0; y < std::min(y0 + rows, c.in_h); ++y)
            for (std::uint32_t x = 0; x < c.in_w; ++x)
              write_pixel(frame.at(x, y), rgba_word(static_cast<std::uint8_t>(rng()), static_cast<std::uint8_t>(rng()),
                                                    static_cast<std::uint8_t>(rng()), n % 3 == 0 ? 128 : 255));
        }
        Canvas fresh = *Canvas::create(c.out_w, c.out_h);
        Resizer resizer;
        const bool fresh_opaque = resizer.resize(frame, fresh, c.filter);
        const bool opaque = incremental.resize(frame, kept, c.filter, b);
        ASSERT_EQ(kept.pixels, fresh.pixels) << c.in_w << "x" << c.in_h << " -> " << c.out_w << "x" << c.out_h
                                             << " frame " << n << (b ? " banded" : "");
        EXPECT_EQ(opaque, fresh_opaque) << n;
      }
    }
}

// Told which rows changed by their versions instead of comparing them, and
// switching between the two ways, it still gives a fresh resize's pixels;
// rows whose versions did not move are trusted even when their pixels did.
TEST(FrameResizer, RowVersionsNameTheRowsThatChanged) {
  std::mt19937 rng(3);
  Canvas frame = canvas_from(48, 40, [](std::uint32_t x, std::uint32_t y) { return rgba_word(x * 5, y * 6, 7); });
  std::vector<std::uint64_t> rows(40, 1);
  std::uint64_t serial = 1;
  FrameResizer incremental;
  Canvas kept = *Canvas::create(30, 25);
  for (int n = 0; n < 10; ++n) {
    if (n > 0) {
      ++serial;
      const std::uint32_t y = rng() % 40;
      for (std::uint32_t x = 0; x < 48; ++x)
        write_pixel(frame.at(x, y), rgba_word(rng() & 0xff, rng() & 0xff, rng() & 0xff, n % 4 == 0 ? 100 : 255));
      rows[y] = serial;
    }
    // Frames 4 and 7 come without versions: the rows are compared again.
    const RowVersions versions = n == 4 || n == 7 ? RowVersions{} : RowVersions{rows, serial};
    incremental.resize(frame, kept, ResampleFilter::catmull_rom, nullptr, versions);
    ASSERT_EQ(kept.pixels, resize_rgba(frame, 30, 25, ResampleFilter::catmull_rom).pixels) << "frame " << n;
  }
  // A change the versions do not name is not seen.
  const Canvas before = kept;
  write_pixel(frame.at(10, 20), rgba_word(1, 2, 3));
  incremental.resize(frame, kept, ResampleFilter::catmull_rom, nullptr, RowVersions{rows, serial + 1});
  EXPECT_EQ(kept.pixels, before.pixels);
}

// Another destination buffer, size or filter starts afresh instead of
// trusting rows computed for something else.
TEST(FrameResizer, StartsAfreshForAnotherDestinationOrFilter) {
  Canvas a = canvas_from(32, 32, [](std::uint32_t x, std::uint32_t y) { return rgba_word(x * 8, y * 8, 0); });
  FrameResizer incremental;
  Canvas first = *Canvas::create(16, 16);
  incremental.resize(a, first, ResampleFilter::bilinear);
  Canvas other = solid_canvas(16, 16, rgba_word(1, 2, 3));
  incremental.resize(a, other, ResampleFilter::bilinear);
  EXPECT_EQ(other.pixels, first.pixels);
  incremental.resize(a, other, ResampleFilter::lanczos3);
  EXPECT_EQ(other.pixels, resize_rgba(a, 16, 16, ResampleFilter::lanczos3).pixels);
}

// Where the half-way level of a dark-to-light step lies along row `y`, in
// target pixels (between the centres of the two pixels it falls between).
double edge_at(const Canvas& c, std::uint32_t y) {
  for (std::uint32_t x = 0; x + 1 < c.width; ++x) {
    const double a = c.at(x, y)[0], b = c.at(x + 1, y)[0];
    if (a < 127.5 && b >= 127.5) return x + 0.5 + (127.5 - a) / (b - a);
  }
  return -1;
}

TEST(ResizeMapped, PlacesEachSampleWhereItsMapSays) {
  std::mt19937 rng(11);
  const Canvas src = canvas_from(37, 23, [&](std::uint32_t, std::uint32_t) {
    return rgba_word(rng() & 0xff, rng() & 0xff, rng() & 0xff, rng() % 4 == 0 ? 128 : 255);
  });
  Resizer resizer;
  // The plain resize is the map of source over target size from the edge.
  for (ResampleFilter f : kFilters)
    for (auto [w, h] : {std::pair{19u, 11u}, std::pair{80u, 50u}}) {
      Canvas mapped = *Canvas::create(w, h);
      resizer.resize_mapped(src, mapped, {37.0 / w, 0}, {23.0 / h, 0}, f);
      EXPECT_EQ(mapped.pixels, resize_rgba(src, w, h, f).pixels) << int(f) << " " << w;
    }
  // One source pixel per target pixel at a whole offset: the source, moved.
  const Canvas opaque = canvas_from(37, 23, [&](std::uint32_t, std::uint32_t) {
    return rgba_word(rng() & 0xff, rng() & 0xff, rng() & 0xff, 255);
  });
  Canvas moved = *Canvas::create(20, 10);
  resizer.resize_mapped(opaque, moved, {1, 7}, {1, 3}, ResampleFilter::catmull_rom);
  for (std::uint32_t y = 0; y < 10; ++y)
    for (std::uint32_t x = 0; x < 20; ++x)
      ASSERT_EQ(pixel_at(moved, x, y), pixel_at(opaque, x + 7, y + 3)) << x << "," << y;
}

TEST(ResizeMapped, AFractionalOffsetMovesThePictureByThatFraction) {
  // A step from black to white, enlarged four times: moving the map by a
  // tenth of a source pixel moves the step by 0.4 target pixels.
  const Canvas step = canvas_from(24, 4, [](std::uint32_t x, std::uint32_t) {
    return x < 12 ? rgba_word(0, 0, 0) : rgba_word(255, 255, 255);
  });
  Resizer resizer;
  FrameResizer frames;
  Canvas out = *Canvas::create(60, 4), kept = *Canvas::create(60, 4);
  for (int i = 0; i <= 10; ++i) {
    const double offset = 2 + 0.1 * i;
    resizer.resize_mapped(step, out, {0.25, offset}, {1, 0}, ResampleFilter::catmull_rom);
    EXPECT_NEAR(edge_at(out, 2), (12 - offset) * 4, 0.1) << offset;
    // The same through the resizer of successive frames.
    frames.resize(step, kept, {0.25, offset}, {1, 0}, ResampleFilter::catmull_rom);
    EXPECT_EQ(kept.pixels, out.pixels) << offset;
  }
}

TEST(ResizeMapped, TheFrameResizerKeepsRowsOnlyWhileItsMapsHold) {
  std::mt19937 rng(5);
  Canvas frame = canvas_from(48, 40, [](std::uint32_t x, std::uint32_t y) {
    return rgba_word(static_cast<std::uint8_t>(x * 5), static_cast<std::uint8_t>(y * 6), 90);
  });
  FrameResizer incremental;
  Resizer fresh;
  Canvas kept = *Canvas::create(70, 50), want = *Canvas::create(70, 50);
  const AxisMap maps[][2] = {{{0.5, 3.25}, {0.6, 1.5}}, {{0.5, 3.25}, {0.6, 1.5}}, {{0.5, 3.5}, {0.6, 1.5}},
                             {{0.5, 3.5}, {0.6, 1.75}}, {{0.5, 3.5}, {0.6, 1.75}}};
  for (std::size_t n = 0; n < std::size(maps); ++n) {
    const std::uint32_t y0 = rng() % 40;  // a few rows change every frame
    for (std::uint32_t y = y0; y < std::min(y0 + 2, 40u); ++y)
      for (std::uint32_t x = 0; x < 48; ++x) write_pixel(frame.at(x, y), rgba_word(rng() & 0xff, 7, 7));
    incremental.resize(frame, kept, maps[n][0], maps[n][1], ResampleFilter::catmull_rom);
    fresh.resize_mapped(frame, want, maps[n][0], maps[n][1], ResampleFilter::catmull_rom);
    ASSERT_EQ(kept.pixels, want.pixels) << n;
  }
}

TEST(ResamplePlaced, SamplesThePictureWhereEachPixelCentreFalls) {
  const Canvas src = canvas_from(40, 30, [](std::uint32_t x, std::uint32_t y) {
    return rgba_word(static_cast<std::uint8_t>(x * 6), static_cast<std::uint8_t>(y * 8), 90, 255);
  });
  FrameResizer resizer;
  Canvas scratch;
  // At its own size on whole pixels: the picture itself, cut by the canvas.
  ScaledPiece piece = resample_placed(src, {-5, 4, 40, 30}, {-5, 4, 40, 30}, 50, 20, ResampleFilter::catmull_rom,
                                      resizer, scratch);
  ASSERT_TRUE(piece.drawn);
  EXPECT_TRUE(piece.opaque);
  EXPECT_EQ(piece.x, 0);
  EXPECT_EQ(piece.y, 4);
  ASSERT_EQ(scratch.width, 35u);
  ASSERT_EQ(scratch.height, 16u);
  for (std::uint32_t y = 0; y < 16; ++y)
    for (std::uint32_t x = 0; x < 35; ++x) ASSERT_EQ(pixel_at(scratch, x, y), pixel_at(src, x + 5, y)) << x << "," << y;
  // Wholly off the canvas, or of no size: nothing.
  EXPECT_FALSE(resample_placed(src, {60, 0, 40, 30}, {60, 0, 40, 30}, 50, 20, ResampleFilter::catmull_rom, resizer,
                               scratch).drawn);
  EXPECT_FALSE(resample_placed(src, {0, 0, 0, 30}, {0, 0, 10, 10}, 50, 20, ResampleFilter::catmull_rom, resizer,
                               scratch).drawn);
  // Pasted half a pixel to the right of that: every inner pixel between its
  // two neighbours in the picture.
  Canvas canvas = solid_canvas(50, 20, rgba_word(0, 0, 0));
  Resizer plain;
  paste_placed(src, {0.5, 0, 40, 30}, {0, 0, 40, 30}, canvas, ResampleFilter::bilinear, plain, scratch);
  for (std::uint32_t x = 1; x < 39; ++x)
    EXPECT_NEAR(canvas.at(x, 3)[0], (src.at(x - 1, 3)[0] + src.at(x, 3)[0]) / 2.0, 1) << x;
}

TEST(PasteScaledClipped, DrawsOnlyTheVisiblePart) {
  const Canvas src = canvas_from(40, 30, [](std::uint32_t x, std::uint32_t y) {
    return rgba_word(static_cast<std::uint8_t>(x * 6), static_cast<std::uint8_t>(y * 8), 90, 255);
  });
  Resizer resizer;
  Canvas scratch;
  // Wholly outside: nothing changes.
  Canvas canvas = solid_canvas(50, 40, rgba_word(1, 2, 3, 255));
  paste_scaled_clipped(src, 80, 60, 60, 0, canvas, ResampleFilter::catmull_rom, resizer, scratch);
  paste_scaled_clipped(src, 80, 60, -80, -60, canvas, ResampleFilter::catmull_rom, resizer, scratch);
  for (std::uint32_t y = 0; y < 40; ++y)
    for (std::uint32_t x = 0; x < 50; ++x) ASSERT_EQ(pixel_at(canvas, x, y), rgba_word(1, 2, 3, 255));

  // Covering the canvas from a negative origin: the same picture as
  // resizing everything and pasting it clipped, up to resampling at the cut.
  const std::int64_t ox = -37, oy = -21;
  paste_scaled_clipped(src, 160, 120, ox, oy, canvas, ResampleFilter::catmull_rom, resizer, scratch);
  const Canvas full = resize_rgba(src, 160, 120, ResampleFilter::catmull_rom);
  for (std::uint32_t y = 0; y < 40; ++y) {
    for (std::uint32_t x = 0; x < 50; ++x) {
      const std::uint8_t* want = full.at(static_cast<std::uint32_t>(x - ox), static_cast<std::uint32_t>(y - oy));
      const std::uint8_t* got = canvas.at(x, y);
      for (int c = 0; c < 4; ++c) ASSERT_NEAR(got[c], want[c], 3) << x << "," << y;
    }
  }

  // Fully inside: the plain resize, placed.
  Canvas inside = solid_canvas(50, 40, 0);
  paste_scaled_clipped(src, 20, 15, 5, 6, inside, ResampleFilter::catmull_rom, resizer, scratch);
  const Canvas small = resize_rgba(src, 20, 15, ResampleFilter::catmull_rom);
  EXPECT_EQ(pixel_at(inside, 5, 6), pixel_at(small, 0, 0));
  EXPECT_EQ(pixel_at(inside, 24, 20), pixel_at(small, 19, 14));
  EXPECT_EQ(pixel_at(inside, 25, 20), 0u);
}

}  // namespace
}  // namespace tapeloom

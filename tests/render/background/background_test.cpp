/*
 * Checks the background rasteriser from the colour text up to whole canvases. Hex colours become
 * RGBA words, gradient stops are sampled at a position t with a dither that depends on the pixel,
 * and render_background_cpu fills a canvas with a solid colour, a gradient or an image. The
 * sampler is compared with a plain formula, and the gradient canvases are then compared with the
 * sampler, byte for byte in both steps. The last test draws into a reused canvas with row bands.
 */
#include "render/background/background.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "render/allocation_counter.hpp"
#include "render/pixel_fixtures.hpp"
#include "render/draw/row_bands.hpp"
#include "support/log_capture.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

using testing::pixel_at;

// White space and any number of # signs are dropped first, then the length in bytes picks the
// form: 3, 4, 6 or 8 digits, anything else being opaque black. A channel that cannot be read is 0,
// alpha included, so a bad alpha digit gives transparent, not opaque. A plus sign is accepted
// inside a channel: "+f" reads as 15.
TEST(ParseHexColor, ReadsEveryLengthAndForgivesBadDigits) {
  struct Case {
    const char* text;
    std::uint32_t want;
  };
  const Case cases[] = {
      {"#fff", rgba_word(255, 255, 255, 255)},
      {"fff", rgba_word(255, 255, 255, 255)},
      {"##fff", rgba_word(255, 255, 255, 255)},
      {"  #FFFFFF \t", rgba_word(255, 255, 255, 255)},
      {"#12345", rgba_word(0, 0, 0, 255)},  // five digits: unusable length
      {"", rgba_word(0, 0, 0, 255)},
      {"#0f08", rgba_word(0, 255, 0, 136)},
      {"#0f0g", rgba_word(0, 255, 0, 0)},  // unreadable alpha digit
      {"#x0f", rgba_word(0, 0, 255, 255)},
      {"ff00zz", rgba_word(255, 0, 0, 255)},
      {"+f0000", rgba_word(15, 0, 0, 255)},
      {"-f0000", rgba_word(0, 0, 0, 255)},
      {"#11223344", rgba_word(0x11, 0x22, 0x33, 0x44)},
      {"#112233zz", rgba_word(0x11, 0x22, 0x33, 0)},
      {"#\xc3\xa9\xc3\xa9", rgba_word(0, 0, 0, 0)},  // non-ASCII: four unreadable channels
  };
  for (const Case& c : cases) EXPECT_EQ(parse_hex_color(c.text), c.want) << '"' << c.text << '"';
}

std::vector<GradientStop> red_to_blue() { return {{"#ff0000", 0.0}, {"#0000ff", 1.0}}; }

TEST(SampleGradient, MixesInLinearLightWithOrderedDither) {
  const auto stops = red_to_blue();
  // The linear-light midpoint of 255 and 0 is 187.5: the dither decides.
  for (std::uint32_t y = 0; y < 4; ++y) {
    for (std::uint32_t x = 0; x < 4; ++x) {
      const std::uint32_t c = sample_gradient(stops, x, y, 0.5);
      EXPECT_TRUE(red_of(c) == 187 || red_of(c) == 188) << x << "," << y;
      EXPECT_TRUE(blue_of(c) == 187 || blue_of(c) == 188);
      // Green is 0 in both stops and alpha 255, and dithering must not disturb such whole values.
      // With offsets from -0.5 to +0.4375 and halves rounded away from zero, 254.5 still becomes
      // 255, and the -1 that comes from -0.5 is clamped to 0.
      EXPECT_EQ(green_of(c), 0);
      EXPECT_EQ(alpha_of(c), 255);
    }
  }
  // Pixel (0, 0) has the lowest offset and (0, 3) the highest, so the same 187.5 falls to 187 in
  // one and rises to 188 in the other.
  EXPECT_EQ(sample_gradient(stops, 0, 0, 0.5), rgba_word(187, 0, 187, 255));  // offset -0.5
  EXPECT_EQ(sample_gradient(stops, 0, 3, 0.5), rgba_word(188, 0, 188, 255));  // offset +0.4375
  // Beyond the ends: the end colours, undithered.
  EXPECT_EQ(sample_gradient(stops, 1, 0, -3), rgba_word(255, 0, 0, 255));
  EXPECT_EQ(sample_gradient(stops, 1, 0, 7), rgba_word(0, 0, 255, 255));
  EXPECT_EQ(sample_gradient({}, 0, 0, 0.3), rgba_word(0, 0, 0, 255));
  const std::vector<GradientStop> one = {{"#123456", 0.4}};
  EXPECT_EQ(sample_gradient(one, 3, 3, 0.9), rgba_word(0x12, 0x34, 0x56, 255));
  // Alpha mixes straight: half of 0..255 is 127.5, dithered.
  const std::vector<GradientStop> fade = {{"#00000000", 0.0}, {"#000000ff", 1.0}};
  const std::uint8_t a = alpha_of(sample_gradient(fade, 2, 1, 0.5));
  EXPECT_TRUE(a == 127 || a == 128);
  // Unsorted stops are walked in list order, never sorted.
  const std::vector<GradientStop> unsorted = {{"#000000", 0.0}, {"#ffffff", 0.8}, {"#ff0000", 0.5}};
  // Sorting would put 0.6 between red at 0.5 and white at 0.8 and give a pink.
  EXPECT_EQ(sample_gradient(unsorted, 0, 0, 0.6), rgba_word(255, 0, 0, 255));  // t >= last stop's 0.5
}

BackgroundConfig gradient(GradientKind kind, double angle, std::vector<GradientStop> stops) {
  return {.kind = BackgroundConfig::Gradient{{.type = kind, .angle = angle, .stops = std::move(stops)}}};
}

TEST(RenderBackgroundCpu, DrawsSolidGradientAndImage) {
  const Canvas solid = render_background_cpu(5, 3, {.kind = BackgroundConfig::Solid{"#102030"}});
  for (std::uint32_t y = 0; y < 3; ++y)
    for (std::uint32_t x = 0; x < 5; ++x) EXPECT_EQ(pixel_at(solid, x, y), rgba_word(0x10, 0x20, 0x30, 255));

  // Angle 90 runs left to right with t = x / width: the last pixel is 0.99.
  const std::vector<GradientStop> grey = {{"#000000", 0.0}, {"#000000", 0.99}, {"#ffffff", 1.0}};
  // The stops tell t = x / width from its neighbours: 99 / 100 still lands on the black stop,
  // while x / (width - 1) would reach the white one.
  const Canvas linear = render_background_cpu(100, 1, gradient(GradientKind::linear, 90, grey));
  EXPECT_EQ(pixel_at(linear, 99, 0), rgba_word(0, 0, 0, 255));
  const Canvas ramp = render_background_cpu(100, 1, gradient(GradientKind::linear, 90, red_to_blue()));
  EXPECT_GE(red_of(pixel_at(ramp, 0, 0)), 254);
  EXPECT_GT(blue_of(pixel_at(ramp, 99, 0)), 250);
  // Angle 0 runs from the bottom (t = 0) to the top.
  const Canvas vertical = render_background_cpu(1, 10, gradient(GradientKind::linear, 0, red_to_blue()));
  // Row 9 of 10 lies at t = 0.1, not 0, so red is about 243 here. Only the top row reaches its end
  // colour.
  EXPECT_GT(red_of(pixel_at(vertical, 0, 9)), 240);
  EXPECT_GT(blue_of(pixel_at(vertical, 0, 0)), 240);

  // Radial: t = 1 at the corner pixel (0, 0), 0 at the centre.
  const Canvas radial = render_background_cpu(10, 10, gradient(GradientKind::radial, 33, red_to_blue()));
  // The radius is the distance from the centre to the corner, so t is exactly 1 here. The angle of
  // 33 has no effect on a radial gradient.
  EXPECT_EQ(pixel_at(radial, 0, 0), rgba_word(0, 0, 255, 255));
  EXPECT_EQ(pixel_at(radial, 5, 5), rgba_word(255, 0, 0, 255));

  const Canvas no_stops = render_background_cpu(3, 3, gradient(GradientKind::linear, 0, {}));
  EXPECT_EQ(pixel_at(no_stops, 1, 1), rgba_word(0, 0, 0, 255));
  // A zero width gives an empty canvas, not a failure.
  EXPECT_TRUE(render_background_cpu(0, 7, {.kind = BackgroundConfig::Solid{"#fff"}}).pixels.empty());

  testing::TempDir dir;
  int status = 0;
  testing::run_shell("ffmpeg -v error -y -f lavfi -i color=c=0x3366CC:s=4x4,format=rgb24 -frames:v 1 '" +
                         (dir / "bg.png").string() + "'",
                     &status);
  // If ffmpeg is missing or fails, the test ends here and not with a puzzling colour mismatch.
  ASSERT_EQ(status, 0);
  const Canvas image = render_background_cpu(9, 5, {.kind = BackgroundConfig::Image{(dir / "bg.png").string()}});
  // The image has one colour throughout, so the 4x4 source may be scaled in any way; the far
  // corner shows that it covers the whole 9x5 canvas.
  EXPECT_EQ(pixel_at(image, 4, 2), rgba_word(0x33, 0x66, 0xCC, 255));
  EXPECT_EQ(pixel_at(image, 8, 4), rgba_word(0x33, 0x66, 0xCC, 255));
}

TEST(RenderBackgroundCpu, UnreadableImageGivesOpaqueBlackAndAWarning) {
  // Must exist before the drawing, or the warning would not be captured.
  testing::LogCapture log;
  const Canvas out = render_background_cpu(4, 2, {.kind = BackgroundConfig::Image{"/nonexistent/bg.png"}});
  EXPECT_EQ(pixel_at(out, 3, 1), rgba_word(0, 0, 0, 255));
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LogLevel::warn);
  EXPECT_NE(lines[0].message.find("/nonexistent/bg.png"), std::string::npos);
}

// The plain per-pixel formula, one power per channel, as a yardstick for the
// rasteriser's faster path to the same bytes.
std::uint32_t plain_sample(std::uint32_t a, std::uint32_t b, double f, std::uint32_t x, std::uint32_t y) {
  // Each of 0 to 15 appears once, indexed by row and then column; the next line turns them into
  // offsets from -0.5 to +0.4375.
  static constexpr double kBayer[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
  const double offset = kBayer[y % 4][x % 4] / 16.0 - 0.5;
  auto to_linear = [](std::uint8_t byte) {
    const float c = byte / 255.0f;
    return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
  };
  auto to_srgb = [](float l) { return l <= 0.0031308f ? 12.92f * l : 1.055f * std::pow(l, 1.0f / 2.4f) - 0.055f; };
  // The clamp comes before the cast because a double outside 0..255 has no defined conversion to a
  // byte.
  auto byte = [&](double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v + offset), 0.0, 255.0)); };
  std::uint8_t ch[4];
  for (int c = 0; c < 3; ++c) {
    const std::uint8_t ca = (a >> (8 * c)) & 0xff, cb = (b >> (8 * c)) & 0xff;
    const float la = to_linear(ca), lb = to_linear(cb);
    // Equal channels skip the trip through linear light, since a tiny loss there would show: 5
    // coming back as 4.9999 with the offset -0.5 would round to 4. The others are computed in
    // float, and the results must agree to the byte.
    ch[c] = byte(ca == cb ? ca : std::clamp(to_srgb(la + static_cast<float>(f) * (lb - la)), 0.0f, 1.0f) * 255.0f);
  }
  // Alpha has no transfer curve: from 128 to 0 at f = 0.5 it is 64 before the dither.
  ch[3] = byte(alpha_of(a) + f * (alpha_of(b) - static_cast<double>(alpha_of(a))));
  return rgba_word(ch[0], ch[1], ch[2], ch[3]);
}

TEST(SampleGradient, GivesTheBytesOfThePlainFormulaEverywhere) {
  const char* pairs[][2] = {{"#ff0000", "#0000ff"}, {"#000000", "#ffffff"}, {"#01020380", "#fefdfc00"},
                            {"#1e3a8a", "#9333ea"}, {"#000000", "#050505"}};
  for (const auto& pair : pairs) {
    const std::vector<GradientStop> stops = {{pair[0], 0.0}, {pair[1], 1.0}};
    const std::uint32_t a = parse_hex_color(pair[0]), b = parse_hex_color(pair[1]);
    // Both ends are left out, because there the sampler returns the end colour undithered and this
    // formula would not describe it.
    for (int i = 1; i < 20000; ++i) {
      const double t = i / 20000.0;
      // x changes at each step and y at every fourth, so 16 steps in a row visit all 16 dither
      // cells.
      const std::uint32_t x = i % 4, y = (i / 4) % 4;
      ASSERT_EQ(sample_gradient(stops, x, y, t), plain_sample(a, b, t, x, y)) << pair[0] << " " << pair[1] << " t=" << t;
    }
  }
}

TEST(RenderBackgroundCpu, EveryPixelIsTheSampleAtItsPosition) {
  // Linear positions run along the angle between the two extreme corners,
  // radial ones out from the centre to the corners; each pixel is then what
  // sample_gradient gives there. Stops cover pairs whose channels differ,
  // agree or are nearly black, unsorted and repeated positions, stops
  // inside 0..1 (flat ends), a single stop and translucent colours.
  struct Case {
    const char* name;
    GradientKind kind;
    double angle;
    std::vector<GradientStop> stops;
  };
  const Case cases[] = {
      {"the default", GradientKind::linear, 135, {{"#1e3a8a", 0.0}, {"#9333ea", 0.55}, {"#f9731680", 1.0}}},
      {"nearly black", GradientKind::linear, 90, {{"#000000", 0.0}, {"#0a0102", 1.0}}},
      {"a shared channel", GradientKind::linear, 17, {{"#10ff20", 0.0}, {"#80ff00", 1.0}}},
      {"flat ends", GradientKind::linear, 200, {{"#ff0000", 0.3}, {"#00ff00", 0.5}, {"#0000ff", 0.7}}},
      {"unsorted and repeated", GradientKind::linear, 45,
       {{"#ff0000", 0.0}, {"#00ff00", 0.6}, {"#0000ff", 0.4}, {"#ffffff", 0.4}, {"#000000", 1.0}}},
      {"one stop", GradientKind::linear, 0, {{"#123456", 0.5}}},
      {"radial", GradientKind::radial, 0, {{"#ffffff", 0.0}, {"#0f172a40", 0.8}, {"#7c3aed", 1.0}}},
  };
  for (const Case& c : cases) {
    for (const auto& [w, h] : {std::pair{131u, 77u}, std::pair{3u, 5u}}) {
      const Canvas out = render_background_cpu(w, h, gradient(c.kind, c.angle, c.stops));
      const double s = std::sin(c.angle * 0.017453292519943295), k = std::cos(c.angle * 0.017453292519943295);
      // Rows count downwards, so y is subtracted: angle 0 then runs upwards and angle 90 to the
      // right.
      auto p = [&](double x, double y) { return x * s - y * k; };
      // The corners are those of the canvas area, at w and h, not the last pixels. At angle 90 and
      // width 131 the last column has t = 130 / 131, just short of the end.
      const double corners[4] = {p(0, 0), p(w, 0), p(0, h), p(w, h)};
      const double lo = *std::min_element(corners, corners + 4), hi = *std::max_element(corners, corners + 4);
      const double cx = w / 2.0, cy = h / 2.0, radius = std::sqrt(cx * cx + cy * cy);
      for (std::uint32_t y = 0; y < h; ++y) {
        for (std::uint32_t x = 0; x < w; ++x) {
          const double dx = x - cx, dy = y - cy;
          const double t = c.kind == GradientKind::linear ? (p(x, y) - lo) / (hi - lo)
                                                          : std::sqrt(dx * dx + dy * dy) / radius;
          // Stops at the first wrong pixel, so one bad case does not print thousands of lines.
          ASSERT_EQ(pixel_at(out, x, y), sample_gradient(c.stops, x, y, t))
              << c.name << " " << w << "x" << h << " at " << x << "," << y;
        }
      }
    }
  }
}

TEST(RenderBackgroundCpu, RowBandsDrawTheSamePixelsAndLaterFramesAllocateNothing) {
  const BackgroundConfig configs[] = {
      {.kind = BackgroundConfig::Gradient{{.type = GradientKind::linear, .angle = 135, .stops = red_to_blue()}}},
      {.kind = BackgroundConfig::Gradient{{.type = GradientKind::radial, .angle = 0, .stops = red_to_blue()}}},
  };
  RowBands bands(3);
  Canvas out = *Canvas::create(97, 61);
  for (const BackgroundConfig& c : configs) {
    // This first round also lets each configuration make the allocations it needs once, which the
    // counted rounds below must not repeat.
    render_background_cpu(c, out, &bands);
    EXPECT_EQ(out.pixels, render_background_cpu(97, 61, c).pixels);
  }
  const std::uint8_t* buffer = out.pixels.data();
  // Where allocations cannot be counted the switch stays off, and only the buffer check below says
  // anything.
  if (kCountsAllocations) {
    allocations = 0;
    counting = true;
  }
  for (int i = 0; i < 3; ++i)
    for (const BackgroundConfig& c : configs) render_background_cpu(c, out, &bands);
  // Counting ends before the checks, so that nothing they allocate themselves is included.
  counting = false;
  EXPECT_EQ(allocations.load(), 0);
  EXPECT_EQ(out.pixels.data(), buffer);
}

}  // namespace
}  // namespace tapeloom

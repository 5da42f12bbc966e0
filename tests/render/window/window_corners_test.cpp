#include "render/window/window_corners.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "render/pixel_fixtures.hpp"

namespace tapeloom {
namespace {

using testing::pixel_at;
using testing::solid_canvas;

constexpr std::uint32_t kBg = rgba_word(10, 20, 30), kWin = rgba_word(250, 250, 250);

struct Fixture {
  Canvas bg = solid_canvas(60, 50, kBg);
  Canvas canvas = solid_canvas(60, 50, kBg);
  WindowRect rect{10, 5, 40, 30};
  Fixture() {
    for (std::uint32_t y = 5; y < 35; ++y)
      for (std::uint32_t x = 10; x < 50; ++x) write_pixel(canvas.at(x, y), kWin);
  }
};

TEST(RoundWindowCorners, ZeroRadiiLeaveTheCanvas) {
  Fixture f;
  const Canvas before = f.canvas;
  round_window_corners({0, 0}, f.canvas, f.bg, f.rect, 8, 1.0);
  EXPECT_EQ(f.canvas.pixels, before.pixels);
}

TEST(RoundWindowCorners, CutsArcsWithAntiAliasedEdge) {
  Fixture f;
  round_window_corners({8, 0}, f.canvas, f.bg, f.rect, 8, 1.0);
  for (auto [x, y] : {std::pair{10u, 5u}, {49u, 5u}, {10u, 34u}, {49u, 34u}}) EXPECT_EQ(pixel_at(f.canvas, x, y), kBg);
  EXPECT_EQ(pixel_at(f.canvas, 18, 5), kWin);  // beyond the arc's square: straight edge
  EXPECT_EQ(pixel_at(f.canvas, 14, 9), kWin);  // inside the arc
  // On the arc the colour lies between, alpha opaque.
  const std::uint8_t* rim = f.canvas.at(12, 7);
  EXPECT_GT(rim[0], 10);
  EXPECT_LT(rim[0], 250);
  EXPECT_EQ(rim[3], 255);
}

TEST(RoundWindowCorners, NativeRadiusAppliesBelowTheBarOrEverywhereWithoutOne) {
  // Corner radius 0 and native 6: with a bar only the bottom corners round.
  Fixture with_bar;
  round_window_corners({0, 6}, with_bar.canvas, with_bar.bg, with_bar.rect, 8, 1.0);
  EXPECT_EQ(pixel_at(with_bar.canvas, 10, 5), kWin);
  EXPECT_EQ(pixel_at(with_bar.canvas, 10, 34), kBg);
  EXPECT_EQ(pixel_at(with_bar.canvas, 49, 34), kBg);
  Fixture without;
  round_window_corners({0, 6}, without.canvas, without.bg, without.rect, 0, 1.0);
  EXPECT_EQ(pixel_at(without.canvas, 10, 5), kBg);
  EXPECT_EQ(pixel_at(without.canvas, 49, 5), kBg);
}

TEST(RoundWindowCorners, ScaleDoublesTheRadii) {
  Fixture one, two;
  round_window_corners({4, 0}, one.canvas, one.bg, one.rect, 8, 1.0);
  round_window_corners({4, 0}, two.canvas, two.bg, two.rect, 8, 2.0);
  EXPECT_EQ(pixel_at(one.canvas, 12, 6), kWin);
  EXPECT_EQ(pixel_at(two.canvas, 12, 6), kBg);
  Fixture eight;
  round_window_corners({8, 0}, eight.canvas, eight.bg, eight.rect, 8, 1.0);
  EXPECT_EQ(two.canvas.pixels, eight.canvas.pixels);
}

// Every corner is round whatever the pair of radii: a corner cuts only the
// pixels outside its arc in the square between the window's corner and the
// arc's centre, and leaves every other pixel of the window. The window's own
// radius rounds all four corners (the native one then changes nothing); without
// it the native radius rounds the corners where the captured page shows, by an
// arc one pixel inside its square.
TEST(RoundWindowCorners, EveryCornerIsRoundWhateverThePairOfRadii) {
  struct Case {
    std::uint32_t corner, native;
  };
  const Case cases[] = {{4, 10}, {7, 10}, {1, 10}, {10, 10}, {12, 6}, {10, 0}, {0, 10}, {0, 1}};
  const WindowRect rect{10, 5, 80, 60};
  for (const Case& c : cases) {
    for (const std::uint32_t bar : {0u, 8u}) {
      for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(::testing::Message() << "corner " << c.corner << ", native " << c.native << ", bar " << bar
                                        << ", scale " << scale);
        const Canvas bg = solid_canvas(100, 80, kBg);
        Canvas canvas = solid_canvas(100, 80, kBg);
        for (std::uint32_t y = 5; y < 65; ++y)
          for (std::uint32_t x = 10; x < 90; ++x) write_pixel(canvas.at(x, y), kWin);
        round_window_corners({c.corner, c.native}, canvas, bg, rect, bar, scale);

        const auto e = static_cast<double>(std::lround(c.corner * scale));
        const auto g = static_cast<double>(std::lround(c.native * scale));
        int wrong = 0;
        for (std::uint32_t y = 5; y < 65; ++y) {
          for (std::uint32_t x = 10; x < 90; ++x) {
            // Distances of the pixel's centre from the nearest vertical and
            // horizontal edge of the window, and whether it is by the top.
            const double left = x + 0.5 - 10, right = 90 - (x + 0.5), top = y + 0.5 - 5, bottom = 65 - (y + 0.5);
            const double u = std::min(left, right), v = std::min(top, bottom);
            const bool by_top = top < bottom;
            double inset = 0, radius = 0;
            if (e != 0) inset = radius = e;
            else if (g != 0 && (!by_top || bar == 0)) inset = g, radius = std::max(g - 1, 0.0);
            std::optional<std::uint32_t> want = kWin;  // nullopt: on the arc, any opaque blend
            if (u < inset && v < inset) {
              const double d = std::hypot(inset - u, inset - v);
              if (d >= radius + 0.5) want = kBg;
              else if (d > radius - 0.5) want = std::nullopt;
            }
            const std::uint32_t got = pixel_at(canvas, x, y);
            if (want ? got != *want : alpha_of(got) != 255) {
              if (++wrong <= 3) ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << got;
            }
          }
        }
        EXPECT_EQ(wrong, 0);
      }
    }
  }
}

TEST(RoundWindowCorners, ClipsAtTheCanvasEdges) {
  Fixture f;
  f.rect = {-20, -20, 100, 100};
  round_window_corners({30, 10}, f.canvas, f.bg, f.rect, 0, 1.0);
  EXPECT_EQ(pixel_at(f.canvas, 0, 0), kBg);  // inside the top-left arc's cut
}

}  // namespace
}  // namespace tapeloom

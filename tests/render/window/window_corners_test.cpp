#include "render/window/window_corners.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iomanip>
#include <vector>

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

// Every corner is round whatever the pair of radii. In canvas pixels the
// window's radius is e = round(corner * scale) and the captured page's is
// g = round(native * scale). With e, every corner has an arc of radius e
// centred e pixels inside both of its edges, whatever g. Without e, the
// corners where the page's own corners show (the bottom ones, all four
// without a title bar) have an arc of radius g - 1 centred g pixels inside
// both edges: one pixel inside the page's arc, so its anti-aliased rim goes.
// A pixel whose centre lies past its corner's arc centre towards the corner,
// in both directions, is covered by the arc's radius + 0.5 minus the centre's
// distance from the arc's centre, clamped to 0..1, and shows the background
// and the window mixed by that coverage, opaque; every other pixel of the
// window keeps the window's colour.
TEST(RoundWindowCorners, EveryCornerIsRoundWhateverThePairOfRadii) {
  struct Point {
    double x, y;
  };
  struct WindowCorner {
    Point point;
    bool bottom;
  };
  struct Arc {
    Point corner, centre;
    double radius;
  };
  struct Case {
    std::uint32_t corner, native;
  };
  const Case cases[] = {{4, 10}, {7, 10}, {1, 10}, {10, 10}, {12, 6}, {10, 0}, {0, 10}, {0, 1}};
  const WindowRect rect{10, 5, 80, 60};
  const WindowCorner window_corners[] = {{{10, 5}, false}, {{90, 5}, false}, {{90, 65}, true}, {{10, 65}, true}};
  const Point middle{50, 35};
  // The arc whose centre lies `inset` pixels inside both edges of the corner.
  const auto arc_at = [&](Point corner, double inset, double radius) {
    const Point centre{corner.x + std::copysign(inset, middle.x - corner.x),
                       corner.y + std::copysign(inset, middle.y - corner.y)};
    return Arc{corner, centre, radius};
  };
  const auto past_centre = [](Point p, const Arc& arc) {
    return (p.x - arc.centre.x) * (arc.corner.x - arc.centre.x) > 0 &&
           (p.y - arc.centre.y) * (arc.corner.y - arc.centre.y) > 0;
  };
  const auto mix = [](std::uint32_t under, std::uint32_t over, double a) {
    const auto channel = [a](std::uint8_t u, std::uint8_t o) {
      return static_cast<std::uint8_t>(std::lround(u * (1 - a) + o * a));
    };
    return rgba_word(channel(red_of(under), red_of(over)), channel(green_of(under), green_of(over)),
                     channel(blue_of(under), blue_of(over)));
  };
  const auto close = [](std::uint32_t got, std::uint32_t want) {
    const auto near = [](int g, int w) { return std::abs(g - w) <= 1; };
    return near(red_of(got), red_of(want)) && near(green_of(got), green_of(want)) &&
           near(blue_of(got), blue_of(want)) && alpha_of(got) == 255;
  };
  const auto rgba = [](std::uint32_t c) {
    return ::testing::Message() << "rgba(" << int{red_of(c)} << ", " << int{green_of(c)} << ", " << int{blue_of(c)}
                                << ", " << int{alpha_of(c)} << ")";
  };

  for (const Case& c : cases) {
    for (const std::uint32_t bar : {0u, 8u}) {
      for (const double scale : {1.0, 2.0}) {
        SCOPED_TRACE(::testing::Message() << "corner " << c.corner << ", native " << c.native << ", bar " << bar
                                          << ", scale " << scale);
        const double e = std::round(c.corner * scale), g = std::round(c.native * scale);
        std::vector<Arc> arcs;
        for (const WindowCorner& k : window_corners) {
          if (e != 0) arcs.push_back(arc_at(k.point, e, e));
          else if (g != 0 && (k.bottom || bar == 0)) arcs.push_back(arc_at(k.point, g, g - 1));
        }

        const Canvas bg = solid_canvas(100, 80, kBg);
        Canvas canvas = solid_canvas(100, 80, kBg);
        for (std::uint32_t y = 5; y < 65; ++y)
          for (std::uint32_t x = 10; x < 90; ++x) write_pixel(canvas.at(x, y), kWin);
        round_window_corners({c.corner, c.native}, canvas, bg, rect, bar, scale);

        int bad = 0;
        for (std::uint32_t y = 5; y < 65; ++y) {
          for (std::uint32_t x = 10; x < 90; ++x) {
            const Point centre{x + 0.5, y + 0.5};
            double coverage = 1;
            for (const Arc& arc : arcs) {
              if (!past_centre(centre, arc)) continue;
              const double d = std::hypot(centre.x - arc.centre.x, centre.y - arc.centre.y);
              coverage = std::clamp(arc.radius + 0.5 - d, 0.0, 1.0);
            }
            const std::uint32_t want = mix(kBg, kWin, coverage), got = pixel_at(canvas, x, y);
            if (close(got, want)) continue;
            if (++bad <= 5)
              ADD_FAILURE() << "pixel " << x << "," << y << " is " << rgba(got) << ", want " << rgba(want)
                            << " (coverage " << std::setprecision(3) << coverage << ")";
          }
        }
        EXPECT_EQ(bad, 0) << "pixels unlike the arcs, the first five listed above";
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

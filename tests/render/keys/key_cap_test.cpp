#include "render/keys/key_cap.hpp"

#include <gtest/gtest.h>

#include "render/pixel_fixtures.hpp"
#include "render/draw/draw.hpp"

namespace tapeloom {
namespace {

// The cap drawn the plain way: three rounded rectangles one after the other.
void paint_reference(Canvas& c, const std::array<std::uint32_t, 3>& colours, const std::array<CapLayer, 3>& layers) {
  for (std::size_t k = 0; k < 3; ++k)
    fill_rounded_rect(c, layers[k].x, layers[k].y, layers[k].width, layers[k].height, layers[k].radius, colours[k]);
}

TEST(KeyCapPainter, DrawsExactlyWhatThreeRoundedRectanglesDraw) {
  // Canvases: opaque with varied colours, and one with translucent and
  // transparent pixels (which take the general blend).
  const Canvas opaque = testing::canvas_from(120, 80, [](std::uint32_t x, std::uint32_t y) {
    return rgba_word(static_cast<std::uint8_t>(x * 2), static_cast<std::uint8_t>(y * 3), static_cast<std::uint8_t>(x + y));
  });
  const Canvas translucent = testing::canvas_from(120, 80, [](std::uint32_t x, std::uint32_t y) {
    return rgba_word(static_cast<std::uint8_t>(x * 2), 90, static_cast<std::uint8_t>(y), static_cast<std::uint8_t>((x * y) % 256));
  });
  // Opaque but for every seventh pixel: runs of opaque pixels broken here
  // and there.
  const Canvas mostly_opaque = testing::canvas_from(120, 80, [](std::uint32_t x, std::uint32_t y) {
    return rgba_word(static_cast<std::uint8_t>(x * 3), static_cast<std::uint8_t>(y * 5), 40,
                     (x + y * 120) % 7 == 0 ? 128 : 255);
  });
  struct Case {
    const char* name;
    std::array<std::uint32_t, 3> colours;
    std::array<CapLayer, 3> layers;
  };
  const std::array<std::uint32_t, 3> dark{rgba_word(0, 0, 0, 45), rgba_word(255, 255, 255, 25),
                                          rgba_word(20, 22, 28, 190)};
  const Case cases[] = {
      {"a cap at scale 2", dark, {CapLayer{10, 13, 70, 64, 12}, CapLayer{10, 10, 70, 64, 12}, CapLayer{12, 12, 66, 60, 10}}},
      {"a cap hanging over the edges", dark,
       {CapLayer{-20, 50, 70, 64, 12}, CapLayer{-20, 47, 70, 64, 12}, CapLayer{-18, 49, 66, 60, 10}}},
      // Corner arcs wider than a group of eight pixels, and arcs that end a
      // few pixels before the canvas's right edge or are cut by it.
      {"wide corner arcs", dark,
       {CapLayer{2, 9, 116, 70, 30}, CapLayer{2, 2, 116, 70, 30}, CapLayer{7, 7, 106, 60, 25}}},
      {"a cap ending near the right edge", dark,
       {CapLayer{47, 5, 70, 64, 21}, CapLayer{47, 3, 70, 64, 21}, CapLayer{50, 6, 64, 58, 18}}},
      {"a cap hanging over the right edge", dark,
       {CapLayer{80, 5, 70, 64, 21}, CapLayer{80, 3, 70, 64, 21}, CapLayer{83, 6, 64, 58, 18}}},
      {"radii above half the sides", dark, {CapLayer{5, 5, 9, 30, 8}, CapLayer{5, 5, 30, 9, 8}, CapLayer{40, 5, 3, 3, 7}}},
      {"fractional fades", {rgba_word(0, 0, 0, 1), rgba_word(255, 255, 255, 3), rgba_word(255, 255, 255, 254)},
       {CapLayer{3, 4, 50, 30, 6}, CapLayer{3, 3, 50, 30, 6}, CapLayer{4, 4, 48, 28, 5}}},
      {"a layer of alpha 0 and an empty one", {rgba_word(9, 9, 9, 0), rgba_word(200, 0, 0, 128), rgba_word(0, 0, 200, 255)},
       {CapLayer{3, 4, 50, 30, 6}, CapLayer{3, 3, 50, 30, 6}, CapLayer{4, 4, 0, 28, 5}}},
      {"wholly outside", dark, {CapLayer{200, 4, 50, 30, 6}, CapLayer{3, -90, 50, 30, 6}, CapLayer{-80, 4, 48, 28, 5}}},
      {"radius 0", dark, {CapLayer{3, 4, 50, 30, 0}, CapLayer{3, 3, 50, 30, 0}, CapLayer{4, 4, 48, 28, 0}}},
      {"opaque layers", {rgba_word(10, 20, 30, 255), rgba_word(250, 128, 0, 255), rgba_word(1, 2, 255, 200)},
       {CapLayer{0, 6, 101, 70, 9}, CapLayer{7, 0, 97, 61, 9}, CapLayer{9, 2, 93, 57, 7}}},
  };
  // One painter for every case: its tables must follow each case's colours
  // and radii.
  KeyCapPainter painter;
  for (const Case& c : cases) {
    for (const Canvas* base : {&opaque, &translucent, &mostly_opaque}) {
      Canvas want = *base, got = *base;
      paint_reference(want, c.colours, c.layers);
      painter.paint(got, c.colours, c.layers);
      ASSERT_EQ(got.pixels, want.pixels)
          << c.name << (base == &opaque ? " (opaque)" : base == &translucent ? " (translucent)" : " (mostly opaque)");
    }
  }
}

}  // namespace
}  // namespace tapeloom

/*
 * Checks that a pixel layout becomes fractions of the canvas, and that to_canvas carries a point
 * given as fractions of the content to fractions of the canvas.
 */
#include "render/window/content_placement.hpp"

#include <gtest/gtest.h>

namespace tapeloom {
namespace {

TEST(ContentPlacement, RectanglesAsFractionsOfTheCanvasMapCuePositions) {
  // The macos window of a 2560x1440 capture at scale 2 on a 1920x1080 canvas.
  CanvasLayout l{.canvas_width = 1920, .canvas_height = 1080, .content_x = 320, .content_y = 194,
                 .content_width = 1280, .content_height = 720, .window_x = 320, .window_y = 166,
                 .window_width = 1280, .window_height = 748};
  ContentPlacement p = content_placement(l);
  EXPECT_DOUBLE_EQ(p.content_x, 320.0 / 1920);
  EXPECT_DOUBLE_EQ(p.content_h, 720.0 / 1080);
  EXPECT_DOUBLE_EQ(p.window_y, 166.0 / 1080);
  EXPECT_DOUBLE_EQ(p.window_h, 748.0 / 1080);
  Vec2 centre = p.to_canvas({0.5, 0.5});
  EXPECT_DOUBLE_EQ(centre.x, 0.5);
  // The content's middle is row 194 + 720 / 2 = 554, not 540, because the content sits below the
  // window's top 28 rows.
  EXPECT_DOUBLE_EQ(centre.y, (194 + 360) / 1080.0);
  EXPECT_EQ(p.to_canvas({0, 0}), (Vec2{320.0 / 1920, 194.0 / 1080}));

  // A layout of all zeros has no canvas size to divide by; its placement must hand points back
  // unchanged.
  ContentPlacement empty = content_placement(CanvasLayout{});
  EXPECT_EQ(empty.to_canvas({0.25, 0.75}), (Vec2{0.25, 0.75}));
}

}  // namespace
}  // namespace tapeloom

/*
 * Follows a cursor from its configuration to its pixels. A preset is first resolved into a set
 * with a slot for each of eight styles, where a style without a slot of its own borrows the
 * default one. A second step then attaches a sprite to the slots, sized by the slot's scale and
 * the session's, and refuses scales that make no sense. Shapes are also rasterized directly to
 * check their sizes and colours. The image tests write real pictures into a temporary directory,
 * so they need ffmpeg on the machine.
 */
#include "render/cursor/cursor_sprites.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/log_capture.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

using testing::LogCapture;
using testing::run_shell;
using testing::TempDir;

// A w x h PNG in one opaque colour, written by ffmpeg.
std::filesystem::path make_png(const TempDir& dir, const std::string& name, int w, int h,
                               const std::string& colour = "red") {
  const auto path = dir / name;
  int status = 0;
  run_shell("ffmpeg -v error -y -f lavfi -i color=c=" + colour + ":s=" + std::to_string(w) + "x" + std::to_string(h) +
                ",format=rgb24 -frames:v 1 '" + path.string() + "' 2>&1",
            &status);
  // A fatal assertion cannot be used in a function that returns a value, so a failure is recorded
  // here and the test goes on with a path that may not exist.
  EXPECT_EQ(status, 0) << "ffmpeg could not write " << name;
  return path;
}

CursorPresetSel custom(CursorPresetSpec spec) { return CursorPresetSel::spec(std::move(spec)); }

CursorSpec shape_spec(CursorShape s) { return {.shape = CursorSpecShape::of(s)}; }

// An empty result means that the slot holds no shape, for instance an image, so the tests can
// compare it directly with an expected shape.
std::optional<CursorShape> shape_of(const CursorSlot& slot) {
  if (const CursorShape* s = slot.shape()) return *s;
  return std::nullopt;
}

TEST(CursorSet, PresetsGiveEachStyleItsShape) {
  using S = CursorShape;
  struct Case {
    const char* what;
    std::optional<CursorPresetSel> preset;
    std::array<S, 8> drawn;  // the shape each style draws with
    // Whether the style has a slot of its own. Where this is false, the shape in `drawn` is the
    // one borrowed from the default style: mobile leaves styles 1 and 2 unset, and both draw its
    // circle.
    std::array<bool, 8> set;
  };
  const std::array<bool, 8> all{true, true, true, true, true, true, true, true};
  const Case cases[] = {
      {"no preset", std::nullopt,
       {S::arrow, S::ibeam, S::pointer, S::grabbinghand, S::grabbinghand, S::plus, S::fillcross, S::openhand}, all},
      {"any other name", CursorPresetSel::name("retro"),
       {S::arrow, S::ibeam, S::pointer, S::grabbinghand, S::grabbinghand, S::plus, S::fillcross, S::openhand}, all},
      {"mobile", CursorPresetSel::name("mobile"),
       {S::circle, S::circle, S::circle, S::pressedcircle, S::pressedcircle, S::pressedcircle, S::pressedcircle,
        S::circle},
       {true, false, false, true, true, true, true, true}},
      {"custom with only a default", custom({.default_style = shape_spec(S::plus)}),
       {S::plus, S::plus, S::plus, S::plus, S::plus, S::plus, S::plus, S::plus},
       {true, false, false, false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    const CursorSet set = CursorSet::from_config(c.preset);
    for (std::uint8_t style = 0; style < 8; ++style) {
      // The style is cast for printing because a std::uint8_t would be streamed as a character.
      EXPECT_EQ(shape_of(set.slot(style)), c.drawn[style]) << c.what << ", style " << int(style);
      EXPECT_EQ(set.stored(style).has_value(), c.set[style]) << c.what << ", style " << int(style);
    }
    // A style number out of range gives the default slot itself, hence the comparison of
    // addresses.
    EXPECT_EQ(&set.slot(200), &set.slot(0)) << c.what;
  }
}

TEST(CursorSet, HotspotsAndScalesComeFromTheSpecOrTheShape) {
  CursorPresetSpec spec{.default_style = shape_spec(CursorShape::arrow)};
  // With no hotspot in the spec the shape supplies one, as a fraction of its extent: the fingertip
  // lies 8.21 units along a hand 23 units wide.
  spec.typing = shape_spec(CursorShape::pointer);
  spec.pointer = CursorSpec{.shape = CursorSpecShape::of(CursorShape::ibeam), .hotspot = Hotspot{0.25, 0.75}, .scale = 2.0};
  spec.drag = shape_spec(CursorShape::grabbinghand);
  // An explicit "none" is stored as an empty source and draws nothing, unlike a style left out of
  // the spec, which falls back to the default.
  spec.move = CursorSpec{.shape = CursorSpecShape::none()};
  const CursorSet set = CursorSet::from_config(custom(spec));
  EXPECT_EQ(set.slot(kCursorDefault).hotspot, (Hotspot{0, 0}));
  EXPECT_EQ(set.slot(kCursorTyping).hotspot, (Hotspot{8.21 / 23, 0}));
  EXPECT_EQ(set.slot(kCursorPointer).hotspot, (Hotspot{0.25, 0.75}));
  EXPECT_EQ(set.slot(kCursorPointer).scale, 2.0);
  EXPECT_EQ(set.slot(kCursorDrag).hotspot, (Hotspot{0.5, 0.5}));
  EXPECT_EQ(set.slot(kCursorDrag).scale, 1.0);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(set.slot(kCursorMove).source));
}

TEST(CursorSprite, ShapesHaveTheirSizesAndMargins) {
  struct Case {
    CursorShape shape;
    double scale;
    // The picture is the extent plus a margin on both sides, rounded up to whole pixels: the
    // pointer is 30.76 + 2 * 6 = 42.76, so 43 high. The margin does not grow in proportion to the
    // scale, and a tiny circle keeps a minimum size: at 0.1 its extent is 6, not 4.
    std::uint32_t width, height;
    double margin, extent_w, extent_h;
  };
  const Case cases[] = {
      {CursorShape::arrow, 1, 29, 42, 6, 17, 30},
      {CursorShape::pointer, 1, 35, 43, 6, 23, 30.76},
      {CursorShape::ibeam, 2, 36, 70, 9, 18, 52},
      {CursorShape::grabbinghand, 0.5, 21, 20, 5, 10.515, 9.7},
      {CursorShape::circle, 1, 48, 48, 4, 40, 40},
      {CursorShape::pressedcircle, 1, 48, 48, 4, 40, 40},
      {CursorShape::circle, 0.1, 10, 10, 2, 6, 6},
  };
  for (const Case& c : cases) {
    const CursorSprite s = rasterize_cursor_shape(c.shape, c.scale);
    const std::string what = std::string(EnumTraits<CursorShape>::names[static_cast<int>(c.shape)]) + " at " +
                             std::to_string(c.scale);
    EXPECT_EQ(s.image.width, c.width) << what;
    EXPECT_EQ(s.image.height, c.height) << what;
    EXPECT_EQ(s.margin, c.margin) << what;
    EXPECT_NEAR(s.extent_w, c.extent_w, 1e-9) << what;
    EXPECT_NEAR(s.extent_h, c.extent_h, 1e-9) << what;
  }
}

TEST(CursorSprite, OutlineFillAndShadowInTheirColours) {
  // Inside the arrow the fill is dark; its rim is light; right of and below
  // it lies a shadow of translucent black; the far corner is clear.
  const CursorSprite arrow = rasterize_cursor_shape(CursorShape::arrow, 1);
  const double m = arrow.margin;
  // Reads the pixel at a point given in outline units, which are pixels at scale 1. The origin of
  // the outline sits one margin in from the corner, so (-2, 8) with a margin of 6 is pixel (4,
  // 14). The margin is the arrow's; the hand has the same one, but the circle does not, so its
  // pixels are addressed directly.
  auto at = [&](const CursorSprite& s, double ux, double uy) {
    return read_pixel(s.image.at(static_cast<std::uint32_t>(m + ux), static_cast<std::uint32_t>(m + uy)));
  };
  EXPECT_EQ(at(arrow, 2, 8), rgba_word(30, 30, 30));
  EXPECT_EQ(at(arrow, -2, 8), rgba_word(255, 255, 255, 151)) << "one and a half units outside the left edge";
  EXPECT_EQ(read_pixel(arrow.image.at(0, 0)), 0u);
  // Two units below the arrow's extent of 30, where only the shadow can reach.
  const std::uint32_t shadow = at(arrow, 11, 32);
  EXPECT_EQ(shadow & 0xffffff, 0u);
  EXPECT_GT(alpha_of(shadow), 0);
  EXPECT_LE(alpha_of(shadow), 90);

  // The pointing hand is light inside with a dark rim.
  const CursorSprite hand = rasterize_cursor_shape(CursorShape::pointer, 1);
  EXPECT_EQ(at(hand, 14, 22), rgba_word(255, 255, 255));
  // Only the colour is compared, since the mask drops the alpha byte, which varies along a soft
  // edge.
  EXPECT_EQ(at(hand, 8.2, -1.5) & 0xffffff, rgba_word(30, 30, 30) & 0xffffff) << "the fingertip's rim";

  // A touch circle on its own transparent picture is drawn light.
  const CursorSprite circle = rasterize_cursor_shape(CursorShape::circle, 1);
  EXPECT_GT(circle.image.at(24, 24)[0], 150) << "the translucent middle";
  // Row 5 lies just inside the circle's top edge, which starts at the margin of 4.
  const std::uint8_t* ring = circle.image.at(24, 5);
  EXPECT_GE(ring[0], 250);
  EXPECT_GE(ring[3], 235);
}

TEST(CursorSprite, ScalesThatMakeNoSenseDrawNothingAndHugeOnesAreCapped) {
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  for (double bad : {0.0, -1.0, nan, inf, -inf}) {
    EXPECT_FALSE(sane_cursor_scale(bad)) << bad;
    const CursorSet set = build_cursor_sprite(CursorSet::from_config(std::nullopt), bad);
    // The set itself is still usable after a bad scale; its slots simply carry no sprite, so
    // callers must check before reading one.
    for (std::uint8_t style = 0; style < 8; ++style) EXPECT_FALSE(set.slot(style).sprite) << bad;
  }
  EXPECT_EQ(sane_cursor_scale(1e9), kMaxCursorScale);
  EXPECT_EQ(sane_cursor_scale(0.25), 0.25);
  const CursorSet big =
      build_cursor_sprite(CursorSet::from_config(custom({.default_style = shape_spec(CursorShape::arrow)})), 1e9);
  ASSERT_TRUE(big.slot(kCursorDefault).sprite);
  // The cap applies to the drawn size as well: the arrow's 30 units are multiplied by the limit,
  // not by 1e9.
  EXPECT_EQ(big.slot(kCursorDefault).sprite->extent_h, 30 * kMaxCursorScale);
}

TEST(CursorSet, ImageCursorsArePreparedThirtyFivePixelsHigh) {
  TempDir dir;
  const auto tall = make_png(dir, "tall.png", 40, 70);
  CursorPresetSpec spec{.default_style = CursorSpec{.image = tall.string()}};
  // The same picture at scale 2 comes out 70 pixels high, and the hotspot from the spec is kept as
  // a fraction.
  spec.pointer = CursorSpec{.image = tall.string(), .hotspot = Hotspot{0.5, 0.1}, .scale = 2.0};
  const CursorSet set = build_cursor_sprite(CursorSet::from_config(custom(spec)), 1.0);
  const CursorSlot& def = set.slot(kCursorDefault);
  ASSERT_TRUE(def.image());
  // The slot keeps the decoded picture at its own size beside the sprite, which is 35 high and 40
  // * 35 / 70 = 20 wide.
  EXPECT_EQ(def.image()->height, 70u);
  ASSERT_TRUE(def.sprite);
  EXPECT_EQ(def.sprite->image.width, 20u);
  EXPECT_EQ(def.sprite->image.height, 35u);
  EXPECT_EQ(def.hotspot, (Hotspot{0, 0}));
  EXPECT_EQ(read_pixel(def.sprite->image.at(10, 17)), rgba_word(255, 0, 0));
  const CursorSlot& pointer = set.slot(kCursorPointer);
  EXPECT_EQ(pointer.sprite->image.height, 70u);
  EXPECT_EQ(pointer.hotspot, (Hotspot{0.5, 0.1}));

  // A large picture is kept at most 256 pixels a side, its aspect kept.
  const auto photo = make_png(dir, "photo.png", 3000, 1500);
  const CursorSet big = CursorSet::from_config(custom({.default_style = CursorSpec{.image = photo.string()}}));
  ASSERT_TRUE(big.slot(kCursorDefault).image());
  EXPECT_EQ(big.slot(kCursorDefault).image()->width, 256u);
  EXPECT_EQ(big.slot(kCursorDefault).image()->height, 128u);

  // A picture far wider than high stays within bounds, its aspect kept.
  const ImageCursorSize wide = image_cursor_size(16384, 1, 1.0, 2048);
  EXPECT_EQ(wide.width, 2048u);
  EXPECT_EQ(wide.height, 1u);
  const ImageCursorSize normal = image_cursor_size(40, 70, 1.0, 2048);
  EXPECT_EQ(normal.width, 20u);
  EXPECT_EQ(normal.height, 35u);
}

TEST(CursorSet, AnUnreadableImageFallsBackWithAWarning) {
  TempDir dir;
  // A directory with a picture's name: the path exists, so it must be rejected for not being a
  // file.
  std::filesystem::create_directories(dir / "folder.png");
  const auto good = make_png(dir, "good.png", 10, 10);
  CursorPresetSpec spec{.default_style = CursorSpec{.image = (dir / "missing.png").string(),
                                                    .hotspot = Hotspot{0.5, 0.5},
                                                    .scale = 3.0}};
  spec.typing = CursorSpec{.image = (dir / "folder.png").string()};
  spec.pointer = CursorSpec{.image = good.string()};
  // The capture has to exist before the set is built, because the warnings are issued while the
  // configuration is resolved.
  LogCapture log;
  const CursorSet set = CursorSet::from_config(custom(spec));

  // The default style becomes the plain arrow: the custom preset's hotspot and scale go too.
  const CursorSlot& def = set.slot(kCursorDefault);
  EXPECT_EQ(shape_of(def), CursorShape::arrow);
  EXPECT_EQ(def.hotspot, (Hotspot{0, 0}));
  EXPECT_EQ(def.scale, 1.0);
  // Another style is left unset and shows the default cursor.
  EXPECT_FALSE(set.stored(kCursorTyping));
  // One bad image does not affect the styles whose images can be read.
  EXPECT_TRUE(set.slot(kCursorPointer).image());

  const auto lines = log.lines();
  // One warning for each failed image and none for the good one, the default style's first.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, LogLevel::warn);
  EXPECT_NE(lines[0].message.find("drawing the arrow instead"), std::string::npos) << lines[0].message;
  EXPECT_NE(lines[0].message.find("missing.png"), std::string::npos) << lines[0].message;
  EXPECT_NE(lines[1].message.find("shows the default cursor"), std::string::npos) << lines[1].message;
  EXPECT_NE(lines[1].message.find("not a regular file"), std::string::npos) << lines[1].message;
}

}  // namespace
}  // namespace tapeloom

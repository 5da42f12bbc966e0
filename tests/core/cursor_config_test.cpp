#include "core/cursor_config.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tapeloom {
namespace {

// The shape each style of a set holds; nullopt for an unset style.
using StyleShapes = std::array<std::optional<CursorShape>, 8>;

StyleShapes shapes_of(const CursorPresetSpec& p) {
  StyleShapes out;
  for (int i = 0; i < 8; ++i) {
    const CursorSpec* s = p.style(static_cast<CursorStyle>(i));
    if (!s) continue;
    EXPECT_EQ(s->shape.state, CursorSpecShape::State::shape);
    EXPECT_FALSE(s->image);
    EXPECT_FALSE(s->hotspot);
    EXPECT_FALSE(s->scale);
    out[i] = s->shape.shape;
  }
  return out;
}

TEST(CursorPresetSpec, NamedSets) {
  using S = CursorShape;
  const StyleShapes desktop = {S::arrow, S::ibeam, S::pointer, S::grabbinghand,
                               S::grabbinghand, S::plus, S::fillcross, S::openhand};
  const StyleShapes touch = {S::circle, std::nullopt, std::nullopt, S::pressedcircle,
                             S::pressedcircle, S::pressedcircle, S::pressedcircle, S::circle};
  EXPECT_EQ(shapes_of(CursorPresetSpec::named("mobile")), touch);
  for (const char* name : {"default", "auto", "", "Mobile", "MOBILE", "mobile ", "pirate"}) {
    EXPECT_EQ(shapes_of(CursorPresetSpec::named(name)), desktop) << name;
  }
}

TEST(CursorPresetSel, ResolvesNamesAndKeepsSpecsWhole) {
  CursorPresetSpec custom{.default_style = {.shape = CursorSpecShape::none()}};
  EXPECT_EQ(CursorPresetSel::spec(custom).resolve(), custom);
  EXPECT_EQ(CursorPresetSel::name("mobile").resolve(), CursorPresetSpec::named("mobile"));
  EXPECT_EQ(CursorPresetSel::name("whatever").resolve(), CursorPresetSpec::named("default"));
}

TEST(CursorShape, DefaultHotspots) {
  EXPECT_EQ(default_hotspot(CursorShape::arrow), (Hotspot{0.0, 0.0}));
  EXPECT_EQ(default_hotspot(CursorShape::pointer), (Hotspot{0.35695652173913045, 0.0}));
  for (auto s : {CursorShape::ibeam, CursorShape::circle, CursorShape::openhand, CursorShape::grabbinghand,
                 CursorShape::plus, CursorShape::fillcross, CursorShape::pressedcircle}) {
    EXPECT_EQ(default_hotspot(s), (Hotspot{0.5, 0.5}));
  }
}

TEST(DragCursor, SelectsStylesThreeToSix) {
  EXPECT_EQ(cursor_style_for(DragCursor::drag), CursorStyle::drag);
  EXPECT_EQ(cursor_style_for(DragCursor::pan), CursorStyle::pan);
  EXPECT_EQ(cursor_style_for(DragCursor::move), CursorStyle::move);
  EXPECT_EQ(cursor_style_for(DragCursor::fill), CursorStyle::fill);
  EXPECT_EQ(static_cast<int>(CursorStyle::drag), 3);
  EXPECT_EQ(static_cast<int>(CursorStyle::fill), 6);
}

}  // namespace
}  // namespace tapeloom

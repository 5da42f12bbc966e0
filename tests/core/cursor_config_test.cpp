/*
 * Pins cursor presets and the configuration that holds them. The first tests work on values: which
 * shape a named set gives each style, how a selection resolves to a set, and where hotspots lie.
 * The CursorConfig tests build JSON text through read_cursor, then check the value read, the error
 * text or the written tree. A preset is either a bare name, looked up only on resolve, or a whole
 * spec.
 */
#include "core/cursor_config.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/core/config_read.hpp"

namespace tapeloom {
namespace {

// The shape each style of a set holds; nullopt for an unset style.
using StyleShapes = std::array<std::optional<CursorShape>, 8>;

// Casts each index to a CursorStyle, so slot i of the result belongs to the style numbered i, and
// a style without a spec leaves its slot at nullopt. The checks inside also require that a set
// carries nothing but shapes, since an image, hotspot or scale would be lost in the returned
// array.
StyleShapes shapes_of(const CursorPresetSpec& p) {
  StyleShapes out;
  for (int i = 0; i < 8; ++i) {
    const CursorSpec* s = p.style(static_cast<CursorStyle>(i));
    if (!s) continue;
    // The shape value counts only in this state; a spec can also have no shape given or an
    // explicit null one.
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
  // Slots follow the numbers of CursorStyle: slot 3 is drag and shows grabbinghand, slot 6 is fill
  // and shows fillcross.
  const StyleShapes desktop = {S::arrow, S::ibeam, S::pointer, S::grabbinghand,
                               S::grabbinghand, S::plus, S::fillcross, S::openhand};
  // Slots 1 and 2 stay unset in this set; they do not borrow the desktop ibeam and pointer.
  const StyleShapes touch = {S::circle, std::nullopt, std::nullopt, S::pressedcircle,
                             S::pressedcircle, S::pressedcircle, S::pressedcircle, S::circle};
  EXPECT_EQ(shapes_of(CursorPresetSpec::named("mobile")), touch);
  // Matching is exact, so a capital letter or a trailing space misses "mobile". A name that misses
  // gives the desktop set and no error.
  for (const char* name : {"default", "auto", "", "Mobile", "MOBILE", "mobile ", "pirate"}) {
    EXPECT_EQ(shapes_of(CursorPresetSpec::named(name)), desktop) << name;
  }
}

TEST(CursorPresetSel, ResolvesNamesAndKeepsSpecsWhole) {
  // Only the default style is given, with an explicit null shape. Resolving must return it as it
  // stands, without filling the other styles from a named set.
  CursorPresetSpec custom{.default_style = {.shape = CursorSpecShape::none()}};
  EXPECT_EQ(CursorPresetSel::spec(custom).resolve(), custom);
  EXPECT_EQ(CursorPresetSel::name("mobile").resolve(), CursorPresetSpec::named("mobile"));
  EXPECT_EQ(CursorPresetSel::name("whatever").resolve(), CursorPresetSpec::named("default"));
}

TEST(CursorShape, DefaultHotspots) {
  EXPECT_EQ(default_hotspot(CursorShape::arrow), (Hotspot{0.0, 0.0}));
  // The comparison is exact, so x has to keep all its digits; 0.357 would fail.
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
  // The shape tables above are indexed by these numbers, so reordering the enum would move shapes
  // to other styles.
  EXPECT_EQ(static_cast<int>(CursorStyle::drag), 3);
  EXPECT_EQ(static_cast<int>(CursorStyle::fill), 6);
}

// Ends without a comma, so whatever read_cursor appends has to start with one. Appending a name
// already present replaces its value, because the value tree keeps the last.
const char* kCursorBase =
    R"("visible": true, "smoothing": 5, "scale": 1.0,
       "click_effect": {"enabled": true, "type": "ripple", "color": "#ffffff40", "duration_frames": 20, "radius": 30})";

Result<CursorConfig> read_cursor(const std::string& extra) {
  return testing::read_text<CursorConfig>(std::string("{") + kCursorBase + extra + "}");
}
// Gives "<read>" when the text is accepted, so a case that should be refused shows up as a plain
// mismatch.
std::string cursor_error(const std::string& extra) {
  auto r = read_cursor(extra);
  return r ? "<read>" : r.error().text();
}

TEST(CursorConfig, ReadsPresetNamesAndSpecs) {
  auto spec = [](CursorSpecShape shape) { return CursorSpec{.shape = shape}; };
  struct Case {
    const char* preset;
    std::optional<CursorPresetSel> want;
  };
  // A missing preset and a null one both read as unset, and any string is kept as a name without a
  // lookup. Inside a spec, null means different things: a null style such as "typing" is unset,
  // while a null shape is the explicit none state. Unknown members such as "extra" are ignored.
  const Case cases[] = {
      {"", std::nullopt},
      {R"(, "preset": null)", std::nullopt},
      {R"(, "preset": "mobile")", CursorPresetSel::name("mobile")},
      {R"(, "preset": "Anything at all")", CursorPresetSel::name("Anything at all")},
      {R"(, "preset": {"default": {}})", CursorPresetSel::spec({})},
      {R"(, "preset": [{"shape": "circle"}])",
       CursorPresetSel::spec({.default_style = spec(CursorSpecShape::of(CursorShape::circle))})},
      {R"(, "preset": {"default": {"shape": null}})", CursorPresetSel::spec({.default_style = spec(CursorSpecShape::none())})},
      {R"(, "preset": {"default": {"shape": "arrow"}, "drag": {"shape": null}, "typing": null})",
       CursorPresetSel::spec({.default_style = spec(CursorSpecShape::of(CursorShape::arrow)),
                              .drag = spec(CursorSpecShape::none())})},
      {R"(, "preset": {"default": {"shape": {"pointer": null}, "hotspot": [0.5, 0.25], "scale": 2, "image": "c.png",
                                   "extra": 1}})",
       CursorPresetSel::spec({.default_style = {CursorSpecShape::of(CursorShape::pointer), "c.png",
                                                Hotspot{0.5, 0.25}, 2.0}})},
      {R"(, "preset": {"default": [null, "c.png"]})",
       CursorPresetSel::spec({.default_style = {CursorSpecShape::none(), "c.png"}})},
  };
  for (const auto& c : cases) {
    auto got = read_cursor(c.preset);
    ASSERT_TRUE(got) << c.preset << ": " << got.error().text();
    EXPECT_EQ(got->preset, c.want) << c.preset;
    // Every shape state, name and spec survives the value tree.
    auto back = read_json<CursorConfig>(to_json_tree(*got));
    // Stops the test here, because the next line dereferences the result.
    ASSERT_TRUE(back) << c.preset << ": " << back.error().text();
    EXPECT_EQ(*back, *got) << c.preset;
  }
}

TEST(CursorConfig, EveryPresetProblemGivesTheOneUntaggedText) {
  // The particular cause is lost: a missing default style, an unknown shape and a ninth element
  // for eight styles all give this one text. No string appears among the cases, since each string
  // reads as a name.
  const char* untagged = "data did not match any variant of untagged enum CursorPresetSel";
  for (const char* preset : {"5", "true", "{}", "[]", R"({"typing": {"shape": "ibeam"}})",
                             R"({"default": {"shape": "hand"}})", R"({"default": {"hotspot": {"x": 1}}})",
                             R"({"default": {"scale": "big"}})", R"([{}, {}, {}, {}, {}, {}, {}, {}, {}])",
                             // The value tree wants null beside a shape's name.
                             R"({"default": {"shape": {"arrow": {}}}})"}) {
    EXPECT_EQ(cursor_error(std::string(R"(, "preset": )") + preset), untagged) << preset;
  }
}

TEST(CursorConfig, RefusesWithTheReaderTexts) {
  // An integer member refuses 5.0 even though it has no fraction. The scroll indicator may be left
  // out as a whole, but null is refused, and once an object is given, its duration_frames and
  // travel_px have to be there.
  const std::pair<std::string, std::string> cases[] = {
      {R"(, "smoothing": 5.5)", "invalid type: floating point `5.5`, expected u32"},
      {R"(, "smoothing": 5.0)", "invalid type: floating point `5.0`, expected u32"},
      {R"(, "click_effect": {"enabled": true, "type": "ripples", "color": "", "duration_frames": 1, "radius": 1})",
       "unknown variant `ripples`, expected `ripple`"},
      {R"(, "click_effect": {"enabled": true, "color": "", "duration_frames": 1, "radius": 1})", "missing field `type`"},
      {R"(, "click_effect": null)", "invalid type: null, expected struct ClickEffectConfig"},
      {R"(, "scroll_indicator": null)", "invalid type: null, expected struct ScrollIndicatorConfig"},
      {R"(, "scroll_indicator": {"enabled": false})", "missing field `duration_frames`"},
      {R"(, "scroll_indicator": {"enabled": false, "duration_frames": 1, "color": ""})", "missing field `travel_px`"},
  };
  for (const auto& [extra, want] : cases) EXPECT_EQ(cursor_error(extra), want) << extra;
  EXPECT_EQ(testing::read_error<CursorConfig>(R"({"smoothing": 5})"), "missing field `visible`");
  EXPECT_EQ(testing::read_error<CursorConfig>(R"({"visible": true, "smoothing": 5, "scale": 1})"),
            "missing field `click_effect`");
  EXPECT_EQ(testing::read_error<CursorConfig>(R"([true, 5])"), "invalid length 2, expected struct CursorConfig with 6 elements");
  // Five of six elements suffice, because the last, scroll_indicator, falls back to its default.
  // The click effect's empty color is accepted at this stage.
  auto arr = testing::read_text<CursorConfig>(R"([false, 0, 2, [true, "ripple", "", 0, 1], "mobile"])");
  ASSERT_TRUE(arr) << arr.error().text();
  EXPECT_EQ(arr->scale, 2.0);
  EXPECT_EQ(arr->preset, CursorPresetSel::name("mobile"));
  EXPECT_EQ(arr->scroll_indicator, ScrollIndicatorConfig{});
}

TEST(CursorConfig, WritesShapeStatesAndLeavesUnsetMembersOut) {
  CursorConfig c;
  // The unset preset is left out, and the floating-point scale keeps its fraction as 1.0 while
  // integers have none.
  EXPECT_EQ(testing::tree_text(c),
            R"({"click_effect":{"color":"#ffffff40","duration_frames":20,"enabled":true,"radius":30,"type":"ripple"},)"
            R"("scale":1.0,"scroll_indicator":{"color":"#ffffffaa","duration_frames":24,"enabled":true,"travel_px":10},)"
            R"("smoothing":5,"visible":true})");
  // Separates two shape states on writing: none is written as null, while open_hand, whose shape
  // was not given, has no shape member at all.
  c.preset = CursorPresetSel::spec({.default_style = {.shape = CursorSpecShape::none()},
                                    .open_hand = CursorSpec{.hotspot = Hotspot{0, 1}}});
  EXPECT_EQ(to_json_text(*to_json_tree(c).find("preset")),
            R"({"default":{"shape":null},"open_hand":{"hotspot":{"x":0.0,"y":1.0}}})");
  // The name itself is written, not the set it resolves to.
  c.preset = CursorPresetSel::name("auto");
  EXPECT_EQ(*to_json_tree(c).find("preset"), JsonValue("auto"));
}

}  // namespace
}  // namespace tapeloom

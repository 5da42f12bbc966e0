/*
 * Pins the JSON form of the zoom configuration: keyframes, follow segments, their defaults, what
 * is written back and the exact refusal texts. Every struct may be given as an object or as an
 * array of its fields in order. The helpers read_text and read_error go from text to a ZoomConfig
 * or its error, and the writing test closes the loop by reading its own output again.
 */
#include "core/zoom_config.hpp"

#include <gtest/gtest.h>

#include "tests/core/config_read.hpp"

namespace tapeloom {
namespace {

using testing::read_error;
using testing::read_text;

TEST(ZoomConfig, ReadsKeyframesAndFollowSegmentsWithTheirDefaults) {
  // The three keyframes cover an object with fields left out, one with explicit nulls, and an
  // array that stops before `direction`. Null and absent mean the same for `easing` and
  // `transition_ms`.
  auto got = read_text<ZoomConfig>(R"({"default_easing": "ease", "default_transition_ms": 600, "keyframes": [
      {"frame": 30, "rect": {"x": 0.25, "y": 0.25, "w": 0.5, "h": 0.5}},
      {"frame": 40, "rect": [0, 0, 1, 1], "easing": null, "transition_ms": null, "direction": "forward"},
      [50, [0, 0, 1, 1], "linear", 100]]})");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->default_easing, Easing::ease());
  EXPECT_EQ(got->initial_zoom, Framing::wide);
  EXPECT_TRUE(got->follow_segments.empty());
  ASSERT_EQ(got->keyframes.size(), 3u);
  // Unset values stay unset in the keyframe; the reader does not copy default_easing or
  // default_transition_ms into them.
  EXPECT_EQ(got->keyframes[0], (ZoomKeyframe{30, {0.25, 0.25, 0.5, 0.5}, std::nullopt, std::nullopt, ZoomDirection::backward}));
  EXPECT_EQ(got->keyframes[1], (ZoomKeyframe{40, {0, 0, 1, 1}, std::nullopt, std::nullopt, ZoomDirection::forward}));
  EXPECT_EQ(got->keyframes[2], (ZoomKeyframe{50, {0, 0, 1, 1}, Easing::linear(), 100u, ZoomDirection::backward}));

  // Array order is default_easing, default_transition_ms, initial_zoom, keyframes,
  // follow_segments. The first segment has four elements, so its source falls back to the cursor
  // and its transition stays unset.
  auto follow = read_text<ZoomConfig>(R"(["ease-in", 0, "cover", [], [[0, 90, 0.5, 0.5],
      {"start_frame": 9, "end_frame": 1, "viewport_w": 2, "viewport_h": 0, "source": "caret", "transition_ms": 5}]])");
  ASSERT_TRUE(follow) << follow.error().text();
  EXPECT_EQ(follow->initial_zoom, Framing::cover);
  ASSERT_EQ(follow->follow_segments.size(), 2u);
  EXPECT_EQ(follow->follow_segments[0], (FollowSegment{0, 90, 0.5, 0.5, FollowSource::cursor, std::nullopt}));
  // Ending before it starts, with a viewport of 2 by 0, this segment is still read as given: the
  // reader does not judge such values.
  EXPECT_EQ(follow->follow_segments[1], (FollowSegment{9, 1, 2.0, 0.0, FollowSource::caret, 5u}));
  EXPECT_TRUE(read_text<ZoomConfig>(R"(["ease", 600, "wide", []])"));
}

TEST(ZoomConfig, WritesUnsetEasingAsNullAndLeavesUnsetTransitionsOut) {
  // The first keyframe and the segment set only what they must, so the output shows the defaults;
  // the second keyframe sets every field.
  ZoomConfig z{.keyframes = {ZoomKeyframe{.frame = 3, .rect = {0, 0, 1, 1}},
                             ZoomKeyframe{.frame = 4, .rect = {0, 0, 1, 1}, .easing = Easing::ease_in_out(),
                                          .transition_ms = 7, .direction = ZoomDirection::forward}},
               .follow_segments = {FollowSegment{.start_frame = 1, .end_frame = 2, .viewport_w = 0.5, .viewport_h = 0.25}}};
  // Keys come out in alphabetical order, and named easings as their cubic-bezier curves. The raw
  // strings with the delimiter j hold a `)"` in their text, which would end a plain raw string.
  EXPECT_EQ(testing::tree_text(z),
            R"j({"default_easing":"cubic-bezier(0.25, 0.1, 0.25, 1)","default_transition_ms":600,)j"
            R"("follow_segments":[{"end_frame":2,"source":"cursor","start_frame":1,"viewport_h":0.25,"viewport_w":0.5}],)"
            R"("initial_zoom":"wide","keyframes":[)"
            R"({"direction":"backward","easing":null,"frame":3,"rect":{"h":1.0,"w":1.0,"x":0.0,"y":0.0}},)"
            R"j({"direction":"forward","easing":"cubic-bezier(0.42, 0, 0.58, 1)","frame":4,)j"
            R"("rect":{"h":1.0,"w":1.0,"x":0.0,"y":0.0},"transition_ms":7}]})");
  // Equality here also means that a curve's text reads back as equal to the named easing it was
  // written from.
  EXPECT_EQ(read_json<ZoomConfig>(to_json_tree(z)), z);
}

TEST(ZoomConfig, RefusesWithTheReaderTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({"default_easing": "ease", "default_transition_ms": 600})", "missing field `keyframes`"},
      {R"({"keyframes": []})", "missing field `default_easing`"},
      {R"({"default_easing": "ease", "default_transition_ms": 600.0, "keyframes": []})",
       "invalid type: floating point `600.0`, expected u32"},
      {R"({"default_easing": "bounce", "default_transition_ms": 6, "keyframes": []})",
       "invalid easing: unknown easing: bounce"},
      {R"({"default_easing": "ease", "default_transition_ms": 6, "keyframes": [], "initial_zoom": null})",
       "invalid type: null, expected string or map"},
      {R"({"default_easing": "ease", "default_transition_ms": 6, "keyframes": {}})", "invalid type: map, expected a sequence"},
      {R"({"default_easing": "ease", "default_transition_ms": 6, "keyframes": [{"frame": 30}]})", "missing field `rect`"},
      {R"({"default_easing": "ease", "default_transition_ms": 6, "keyframes": [{"rect": [0, 0, 1, 1]}]})",
       "missing field `frame`"},
      {R"({"default_easing": "ease", "default_transition_ms": 6, "keyframes": [{"frame": 1, "rect": [0, 0, 1, 1],
          "easing": "Ease"}]})", "invalid easing: unknown easing: Ease"},
      {R"({"default_easing": "ease", "default_transition_ms": 6, "keyframes": [[30, [0, 0, 1, 1]]]})",
       "invalid length 2, expected struct ZoomKeyframe with 5 elements"},
      {R"({"default_easing": "ease", "default_transition_ms": 6, "keyframes": [{"frame": 1, "rect": [0, 0, 1, 1],
          "direction": "sideways"}]})", "unknown variant `sideways`, expected `backward` or `forward`"},
      {R"({"default_easing": "ease", "default_transition_ms": 6, "keyframes": [], "follow_segments": [
          {"start_frame": 0, "end_frame": 90, "viewport_w": 0.5}]})", "missing field `viewport_h`"},
      {R"({"default_easing": "ease", "default_transition_ms": 6, "keyframes": [], "follow_segments": [
          [0, 90, 0.5, 0.5, "mouse"]]})", "unknown variant `mouse`, expected `cursor` or `caret`"},
      {R"({"default_easing": "ease", "default_transition_ms": 6, "keyframes": [], "follow_segments": [[0, 90, 0.5]]})",
       "invalid length 3, expected struct FollowSegment with 6 elements"},
      {R"([])", "invalid length 0, expected struct ZoomConfig with 5 elements"},
      {R"(["ease"])", "invalid length 1, expected struct ZoomConfig with 5 elements"},
      {R"(["ease", 600])", "invalid length 3, expected struct ZoomConfig with 5 elements"},
      {R"(["ease", 600, "wide"])", "invalid length 3, expected struct ZoomConfig with 5 elements"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_error<ZoomConfig>(text), want) << text;
}

}  // namespace
}  // namespace tapeloom

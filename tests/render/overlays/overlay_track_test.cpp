/*
 * Recorded overlay events go in and the picture's state at a given frame comes out. The two
 * builders make create and keyframe events, which build_overlay_layers sorts into layers by id, or
 * overlay_layer_from_events joins into one layer directly. The layer is then sampled with
 * overlay_state_at, either as it stands together with a frame rate, or through the list that
 * dense_overlay_keyframes prepares for one rate. A layer's create becomes its keyframe 0 with
 * opacity 0, so the recorded keyframes start at index 1, and the index checks below rely on that.
 */
#include "render/overlays/overlay_track.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/json_value.hpp"
#include "support/log_capture.hpp"

namespace tapeloom {
namespace {

events::OverlayCreate create(std::string id, std::uint64_t frame, NormalizedRect rect = {0.1, 0.2, 0.3, 0.4},
                             double z = 0, std::string path = "a.png") {
  events::OverlayCreate c;
  c.frame = frame;
  c.id = std::move(id);
  c.source.kind = OverlayImage{std::move(path)};
  c.rect = rect;
  c.z = z;
  return c;
}

events::OverlayKeyframe keyframe(std::string id, std::uint64_t frame, std::string_view props,
                                 std::uint32_t transition_ms = 0) {
  // The parse result is dereferenced without a check, so props must be valid JSON. Valid JSON of
  // an unexpected shape, such as an array, is fine and is used below.
  return {.frame = frame, .id = std::move(id), .props = *parse_json(props), .transition_ms = transition_ms};
}

// The expected easing is written out here so that the tests don't take it from the code they
// check. It gives 0 at 0, 0.5 at 0.5 and 1 at 1.
double smooth(double t) { return t * t * (3 - 2 * t); }

TEST(OverlayLayers, IdsKeepFirstCreationOrderAndEachCreateHoldsFromItsOwnFrame) {
  const std::vector<MetadataEvent> events{
      create("b", 10),
      create("a", 20),
      keyframe("b", 30, R"({"opacity": 1})"),
      keyframe("ghost", 31, R"({"opacity": 1})"),  // never created: ignored
      create("b", 40, {0.5, 0.5, 0.1, 0.1}, 0, "new.png"),
      keyframe("b", 50, R"({"opacity": 1, "z": 3})"),
  };
  const auto layers = build_overlay_layers(events);
  // Three creates make three layers, and the keyframe for "ghost" makes none. Both "b" layers
  // stand before "a", although "a" was created at 20 and the second "b" at 40, because an id keeps
  // the place of its first create.
  ASSERT_EQ(layers.size(), 3u);
  EXPECT_EQ(layers[0].id, "b");
  EXPECT_EQ(layers[1].id, "b");
  EXPECT_EQ(layers[2].id, "a");
  // The first "b" shows its picture from 30 and is gone at 40, where the
  // second begins with its own picture and rectangle.
  EXPECT_EQ(layers[0].source.path(), "a.png");
  // The create at 10 and the keyframe at 30 give two entries. The third is added at 40, where the
  // next create of the same id takes over, so that the old picture doesn't stay visible beside the
  // new one.
  ASSERT_EQ(layers[0].keyframes.size(), 3u);
  EXPECT_EQ(layers[0].keyframes[1], (OverlayKeyframeConfig{.frame = 30, .opacity = 1.0}));
  EXPECT_EQ(layers[0].keyframes[2], (OverlayKeyframeConfig{.frame = 40, .opacity = 0.0}));
  EXPECT_EQ(layers[1].source.path(), "new.png");
  ASSERT_EQ(layers[1].keyframes.size(), 2u);
  EXPECT_EQ(layers[1].keyframes[0],
            (OverlayKeyframeConfig{.frame = 40, .opacity = 0.0, .rect = NormalizedRect{0.5, 0.5, 0.1, 0.1}, .z = 0.0}));
  // The keyframe at 50 goes to the second "b" because it follows that create; the first "b" gets
  // nothing after its closing entry at 40.
  EXPECT_EQ(layers[1].keyframes[1], (OverlayKeyframeConfig{.frame = 50, .opacity = 1.0, .z = 3.0}));
  EXPECT_EQ(layers[2].keyframes.size(), 1u);
  struct Case {
    std::uint64_t frame;
    double first, second;  // opacity of each "b"
  };
  // The second "b" stays invisible from its create at 40 until its own keyframe at 50, so neither
  // shows at 40 or 45. Without transition times opacity jumps, which is why exact comparison works
  // here.
  for (const Case c : {Case{35, 1, 0}, Case{40, 0, 0}, Case{45, 0, 0}, Case{50, 0, 1}}) {
    EXPECT_EQ(overlay_state_at(layers[0], c.frame, 30).opacity, c.first) << c.frame;
    EXPECT_EQ(overlay_state_at(layers[1], c.frame, 30).opacity, c.second) << c.frame;
  }
}

TEST(OverlayLayers, KeyframePropsApplyMemberByMember) {
  struct Case {
    const char* props;
    OverlayKeyframeConfig expected;
  };
  // Members are judged one by one: a malformed rect leaves a good opacity in force, and an opacity
  // of the wrong type leaves z in force. Props that aren't an object set nothing.
  const Case cases[] = {
      {R"({"opacity": 1, "rect": {"x": 0, "y": 0, "w": 1, "h": 1}, "z": -2})",
       {.frame = 5, .opacity = 1.0, .rect = NormalizedRect{0, 0, 1, 1}, .z = -2.0}},
      {R"({"opacity": 0.5, "rect": {"x": "left"}})", {.frame = 5, .opacity = 0.5}},  // malformed rect ignored
      {R"({"opacity": "full", "z": 2})", {.frame = 5, .z = 2.0}},
      {R"([1, 2])", {.frame = 5}},
      {R"("opacity")", {.frame = 5}},
      {R"({"rect": {"x": 0, "y": 0, "w": 1e9, "h": 1}})", {.frame = 5}},  // out of range: ignored
  };
  for (const Case& c : cases) {
    const auto k = keyframe("a", 5, c.props);
    // The list holds pointers, so the keyframe must stay alive while the layer is built.
    const events::OverlayKeyframe* list[] = {&k};
    const OverlayLayerConfig layer = overlay_layer_from_events(create("a", 0), list);
    // The count is two even where the props hold nothing usable: the keyframe is kept with its
    // frame alone.
    ASSERT_EQ(layer.keyframes.size(), 2u);
    EXPECT_EQ(layer.keyframes[1], c.expected) << c.props;
  }
}

TEST(OverlayLayers, UnusableNumbersAreRefusedWithAWarning) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  testing::LogCapture log;
  auto nan_anchor = create("anchor", 0);
  nan_anchor.anchor_size = nan;
  // The first four creates are refused whole, for a NaN in the rectangle, a finite but huge width,
  // an infinite z and a NaN anchor size. The last create is good, and its keyframe has two bad
  // members.
  const std::vector<MetadataEvent> events{
      create("nan", 0, {nan, 0, 0.5, 0.5}),
      create("huge", 0, {0, 0, 1e12, 0.5}),
      create("inf z", 0, {0, 0, 0.5, 0.5}, inf),
      nan_anchor,
      create("ok", 0),
      keyframe("ok", 10, R"({"opacity": 1e300, "rect": {"x": 0, "y": 0, "w": -1e300, "h": 1}})"),
  };
  const auto layers = build_overlay_layers(events);
  ASSERT_EQ(layers.size(), 1u);
  EXPECT_EQ(layers[0].id, "ok");
  // Refusing both members doesn't remove the keyframe; it stays at frame 10 and changes nothing.
  EXPECT_EQ(layers[0].keyframes[1], (OverlayKeyframeConfig{.frame = 10}));
  std::vector<std::string> warnings;
  for (const auto& l : log.lines())
    if (l.level == LogLevel::warn) warnings.push_back(l.message);
  // Four refused creates and two refused keyframe members add up to six. Opacity and rect are
  // reported separately, in that order, which puts them at indexes 4 and 5.
  ASSERT_EQ(warnings.size(), 6u);
  EXPECT_EQ(warnings[0],
            "overlay 'nan': rect (nan, 0, 0.5, 0.5), z 0 or anchor values are not finite or out of range; ignoring "
            "this overlay_create");
  EXPECT_EQ(warnings[4], "overlay 'ok': keyframe opacity 1e+300 is out of range; ignoring it");
  EXPECT_EQ(warnings[5], "overlay 'ok': keyframe rect (0, 0, -1e+300, 1) is not finite or out of range; ignoring it");
}

TEST(OverlayLayers, StateFollowsKeyframesWithSmoothstepTransitions) {
  const auto fade_in = keyframe("a", 30, R"({"opacity": 1})", 500);
  // This sets no opacity, so the 1 reached by the fade must carry on through the move.
  const auto move = keyframe("a", 60, R"({"rect": {"x": 0.5, "y": 0.2, "w": 0.3, "h": 0.4}, "z": 4})", 1000);
  const auto quick = keyframe("a", 100, R"({"opacity": 0.25})", 10);
  const events::OverlayKeyframe* list[] = {&fade_in, &move, &quick};
  const OverlayLayerConfig layer = overlay_layer_from_events(create("a", 30), list);
  // The rate is fixed when the dense list is made, so sampling it takes only a frame.
  const auto dense = dense_overlay_keyframes(layer, 30);
  const OverlayState shown{0.1, 0.2, 0.3, 0.4, 1.0, 0.0};
  struct Case {
    std::uint64_t frame;
    OverlayState expected;
  };
  // The move takes 1000 ms, 30 frames at 30 fps, so it runs from 60 to 90. Frame 75 is halfway:
  // smooth(0.5) is 0.5, which gives x = 0.1 + 0.4 * 0.5 = 0.3 and z = 2.
  const Case cases[] = {
      {0, {0.1, 0.2, 0.3, 0.4, 0.0, 0.0}},    // before the first keyframe: the create values, invisible
      {30, {0.1, 0.2, 0.3, 0.4, 0.0, 0.0}},   // a transition starts at its keyframe's own frame
      {37, {0.1, 0.2, 0.3, 0.4, smooth(7.0 / 15), 0.0}},
      {45, shown},                            // 500 ms at 30 fps: 15 frames
      {59, shown},
      {75, {0.1 + 0.4 * smooth(0.5), 0.2, 0.3, 0.4, 1.0, 4 * smooth(0.5)}},
      {99, {0.5, 0.2, 0.3, 0.4, 1.0, 4.0}},
      {100, {0.5, 0.2, 0.3, 0.4, 0.25, 4.0}},  // 10 ms at 30 fps is under half a frame: a jump
      {100000, {0.5, 0.2, 0.3, 0.4, 0.25, 4.0}},
  };
  for (const Case& c : cases) {
    const OverlayState s = overlay_state_at(dense, c.frame);
    EXPECT_NEAR(s.x, c.expected.x, 1e-12) << c.frame;
    EXPECT_NEAR(s.y, c.expected.y, 1e-12) << c.frame;
    EXPECT_NEAR(s.w, c.expected.w, 1e-12) << c.frame;
    EXPECT_NEAR(s.h, c.expected.h, 1e-12) << c.frame;
    EXPECT_NEAR(s.opacity, c.expected.opacity, 1e-12) << c.frame;
    EXPECT_NEAR(s.z, c.expected.z, 1e-12) << c.frame;
    // Both ways of sampling must agree exactly, without the tolerance allowed above.
    EXPECT_EQ(s, overlay_state_at(layer, c.frame, 30)) << c.frame;
  }
  // A plain number guards against an error in smooth itself: t = 7 / 15 is about 0.467, and 0.2178
  // * 2.0667 is about 0.45.
  EXPECT_NEAR(overlay_state_at(dense, 37).opacity, 0.45, 0.01);
}

TEST(OverlayLayers, AnOverlayWithoutKeyframesStaysInvisible) {
  const OverlayLayerConfig layer = overlay_layer_from_events(create("a", 30), {});
  for (std::uint64_t f : {0, 30, 31, 5000}) EXPECT_EQ(overlay_state_at(layer, f, 30).opacity, 0.0) << f;
  // A layer built without any event must still be sampled without failing, and gives the default
  // state.
  EXPECT_EQ(overlay_state_at(OverlayLayerConfig{}, 10, 30), OverlayState{});
}

TEST(OverlayLayers, KeyframesOutOfFrameOrderAreSearchedBackwards) {
  // Record order is kept: at frame 60 the last keyframe at or before it is
  // the one of frame 50, although a keyframe of frame 100 stands before it.
  const auto late = keyframe("a", 100, R"({"opacity": 1})");
  const auto mid = keyframe("a", 50, R"({"opacity": 0.5})");
  const events::OverlayKeyframe* list[] = {&late, &mid};
  const OverlayLayerConfig layer = overlay_layer_from_events(create("a", 0), list);
  EXPECT_EQ(overlay_state_at(layer, 60, 30).opacity, 0.5);
  // Neither keyframe has been reached at 20, so the search ends at the create's own entry at 0,
  // which is invisible.
  EXPECT_EQ(overlay_state_at(layer, 20, 30).opacity, 0.0);
}

}  // namespace
}  // namespace tapeloom

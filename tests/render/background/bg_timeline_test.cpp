/*
 * Pins how background changes recorded against frames turn into a keyframe list and what that list
 * shows at a given frame. In the timeline tests, events go through build_bg_timeline together with
 * an initial background and a frame rate, and bg_at_frame then answers with a settled background
 * or with two ends and a progress t. When both ends fit one configuration the answer also carries
 * a mixed one. The merge and colour helpers are tested on their own as well, and the literal
 * results of colour mixing are fixed there, because the timeline tests compute their expected
 * colours with mix_hex_colors itself.
 */
#include "render/background/bg_timeline.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/json_codec.hpp"
#include "support/log_capture.hpp"

namespace tapeloom {
namespace {

// Log lines are filtered by this target before they are counted, so output from other modules
// cannot upset the tests that expect exactly one line.
constexpr const char* kTimelineLog = "tapeloom_render::bg_timeline";

// Unwraps the parse result unchecked, so the text must be valid JSON.
JsonValue json(std::string_view text) { return parse_json(text).value(); }
// Needs a complete configuration including its type, unlike the target of a change, which may be
// partial.
BackgroundConfig bg(std::string_view text) { return deserialize_background_config(json(text)).value(); }
BackgroundConfig solid(const char* colour) { return {.kind = SolidBackground{colour}}; }
// The target is parsed but not checked as a background, so partial, mismatched and unusable shapes
// reach the code under test. With the default of 0 ms the change is a hard cut.
MetadataEvent change(std::uint64_t frame, std::string_view target, std::uint32_t ms = 0) {
  return events::BackgroundChange{.frame = frame, .target = json(target), .transition_ms = ms};
}
// Serves both as a starting background, through bg(), and as the complete target of a change.
const char* kGradient = R"({"type":"gradient","gradient":{"type":"linear","angle":0,
    "stops":[{"color":"#000000","position":0},{"color":"#ffffff","position":1}]}})";

std::vector<testing::LogLine> timeline_lines(const testing::LogCapture& log) {
  std::vector<testing::LogLine> out;
  for (auto& l : log.lines())
    if (l.target == kTimelineLog) out.push_back(l);
  return out;
}

TEST(BgAtFrame, WithoutChangesEveryFrameShowsTheInitialBackground) {
  // The initial background is itself entry 0, so a timeline without changes has one entry and a
  // timeline with n plain changes has n + 1.
  const auto timeline = build_bg_timeline({}, solid("#123456"), 30);
  ASSERT_EQ(timeline.size(), 1u);
  BackgroundConfig scratch;
  for (std::uint64_t f : {0u, 1u, 1000000u}) {
    const BgFrameState s = bg_at_frame(timeline, f, 30, scratch);
    EXPECT_FALSE(s.is_transition());
    EXPECT_EQ(*s.to, solid("#123456"));
    EXPECT_EQ(*s.to_key, serialize_background(solid("#123456")));
  }
  // An empty timeline still has an answer: solid black.
  EXPECT_EQ(*bg_at_frame({}, 5, 30, scratch).to, solid("#000000"));
}

// 500 ms at 30 fps is 15 frames, so frames 0 to 14 blend and frame 15 is the first settled one.
// Frame 0 already counts as part of the transition although its t is 0 and it still looks like the
// old background.
TEST(BgAtFrame, AChangeAtFrameZeroFadesOverItsTransition) {
  const MetadataEvent events[] = {change(0, R"({"color":"#0000ff"})", 500)};
  const auto timeline = build_bg_timeline(events, solid("#ff0000"), 30);
  ASSERT_EQ(timeline.size(), 2u);
  BackgroundConfig scratch;
  for (std::uint64_t f = 0; f < 15; ++f) {
    const BgFrameState s = bg_at_frame(timeline, f, 30, scratch);
    ASSERT_TRUE(s.is_transition()) << f;
    EXPECT_DOUBLE_EQ(s.t, f / 15.0);
    EXPECT_EQ(*s.from, solid("#ff0000"));
    EXPECT_EQ(*s.to, solid("#0000ff"));
    ASSERT_NE(s.mixed, nullptr);
  }
  EXPECT_EQ(*bg_at_frame(timeline, 7, 30, scratch).mixed, solid(mix_hex_colors("#ff0000", "#0000ff", 7 / 15.0).c_str()));
  const BgFrameState after = bg_at_frame(timeline, 15, 30, scratch);
  EXPECT_FALSE(after.is_transition());
  EXPECT_EQ(*after.to, solid("#0000ff"));
}

// The events arrive as frames 10, 3, 10. The builder orders them by frame but keeps the two at
// frame 10 in the order given, so the entries are red, blue, green, white, and a lookup at frame
// 10 lands on the last of them.
TEST(BgAtFrame, ChangesAtOneFrameApplyInRecordOrder) {
  const MetadataEvent events[] = {change(10, R"({"color":"#00ff00"})"), change(3, R"({"color":"#0000ff"})"),
                                  change(10, R"({"color":"#ffffff"})")};
  const auto timeline = build_bg_timeline(events, solid("#ff0000"), 30);
  ASSERT_EQ(timeline.size(), 4u);
  EXPECT_EQ(timeline[1].frame, 3u);
  EXPECT_EQ(timeline[2].config, solid("#00ff00"));
  BackgroundConfig scratch;
  EXPECT_EQ(*bg_at_frame(timeline, 10, 30, scratch).to, solid("#ffffff"));
  EXPECT_EQ(*bg_at_frame(timeline, 9, 30, scratch).to, solid("#0000ff"));
}

TEST(BgAtFrame, SolidsAndSameShapedGradientsMixAsOneConfiguration) {
  struct Case {
    const char* name;
    const char* from;
    const char* to;
    // Whether a single configuration can stand for the blend. That takes two solids, or two
    // gradients of the same type with equally many stops; angle, colours and positions may differ.
    // Otherwise mixed stays null while from, to and t still describe the transition.
    bool mixed;
  } cases[] = {
      {"two solids", R"({"type":"solid","color":"#ff0000"})", R"({"type":"solid","color":"#0000ff"})", true},
      {"two linear gradients", kGradient,
       R"({"type":"gradient","gradient":{"type":"linear","angle":90,"stops":[{"color":"#ff0000","position":0.2},{"color":"#0000ff","position":1}]}})",
       true},
      {"linear to radial", kGradient,
       R"({"type":"gradient","gradient":{"type":"radial","angle":0,"stops":[{"color":"#000000","position":0},{"color":"#ffffff","position":1}]}})",
       false},
      {"other stop count", kGradient,
       R"({"type":"gradient","gradient":{"type":"linear","angle":0,"stops":[{"color":"#000000","position":0}]}})",
       false},
      {"solid to gradient", R"({"type":"solid","color":"#ff0000"})", kGradient, false},
      {"image to solid", R"({"type":"image","path":"/x.png"})", R"({"type":"solid","color":"#ff0000"})", false},
  };
  for (const Case& c : cases) {
    const MetadataEvent events[] = {change(10, c.to, 1000)};
    const auto timeline = build_bg_timeline(events, bg(c.from), 30);
    ASSERT_EQ(timeline.size(), 2u) << c.name;
    BackgroundConfig scratch;
    // 1000 ms at 30 fps is 30 frames, so frame 25 of a change that starts at frame 10 is 15 / 30 =
    // 0.5 of the way.
    const BgFrameState s = bg_at_frame(timeline, 25, 30, scratch);
    ASSERT_TRUE(s.is_transition()) << c.name;
    EXPECT_DOUBLE_EQ(s.t, 0.5) << c.name;
    EXPECT_EQ(s.mixed != nullptr, c.mixed) << c.name;
  }
  // The gradient's angle, stop colours and positions all move.
  const MetadataEvent events[] = {change(0, cases[1].to, 1000)};
  // Half of the way from angle 0 to 90 is 45, and the first stop moves from position 0 to 0.2 and
  // so stands at 0.1.
  const auto timeline = build_bg_timeline(events, bg(kGradient), 30);
  BackgroundConfig scratch;
  const BgFrameState s = bg_at_frame(timeline, 15, 30, scratch);
  const GradientConfig& g = std::get<GradientBackground>(s.mixed->kind).gradient;
  EXPECT_DOUBLE_EQ(g.angle, 45);
  ASSERT_EQ(g.stops.size(), 2u);
  EXPECT_EQ(g.stops[0].color, mix_hex_colors("#000000", "#ff0000", 0.5));
  EXPECT_DOUBLE_EQ(g.stops[0].position, 0.1);
  EXPECT_EQ(g.stops[1].color, mix_hex_colors("#ffffff", "#0000ff", 0.5));
}

TEST(BgAtFrame, TheLongestTransitionCountsItsFramesIn64Bits) {
  // 4294967295 ms at 240 fps: 1030792151 frames, a product beyond 32 bits.
  const MetadataEvent events[] = {change(0, R"({"color":"#0000ff"})", 4294967295u)};
  const auto timeline = build_bg_timeline(events, solid("#ff0000"), 240);
  BackgroundConfig scratch;
  // 515396075 / 1030792151 falls short of one half by about 5e-10, hence the tolerance of 1e-9.
  const BgFrameState s = bg_at_frame(timeline, 515396075, 240, scratch);
  ASSERT_TRUE(s.is_transition());
  EXPECT_NEAR(s.t, 0.5, 1e-9);
  EXPECT_FALSE(bg_at_frame(timeline, 1030792151, 240, scratch).is_transition());
}

TEST(MixHexColors, MixesInLinearLightAndAlphaLinearly) {
  struct Case {
    const char* a;
    const char* b;
    double t;
    const char* want;
  } cases[] = {
      {"#ff0000", "#0000ff", 0.5, "#bc00bcff"},
      {"#ff0000", "#0000ff", 0.0, "#ff0000ff"},
      {"#ff0000", "#0000ff", 1.0, "#0000ffff"},
      {"#00000000", "#000000ff", 0.5, "#00000080"},  // 127.5 rounds away from zero
      {"  ##abc", "#abc", 0.3, "#aabbccff"},
      {"#123456", "#123456", 0.7, "#123456ff"},
      {"#ff0000", "#0000ff", 3.0, "#0000ffff"},     // linear light clamped to 0..1
      {"#12345", "#ffffff", 0.0, "#000000ff"},         // any other length is opaque black
  };
  for (const Case& c : cases) EXPECT_EQ(mix_hex_colors(c.a, c.b, c.t), c.want) << c.a << " " << c.b << " " << c.t;
}

// Builds objects nested inside each other around a number: nested(2) is {"a":{"a":1}}.
std::string nested(int objects) {
  std::string text;
  for (int i = 0; i < objects; ++i) text += R"({"a":)";
  text += "1";
  for (int i = 0; i < objects; ++i) text += "}";
  return text;
}

TEST(MergeBackgroundTarget, MergesPartialTargetsAndRefusesWhatDoesNotFit) {
  struct Case {
    const char* name;
    BackgroundConfig active;
    std::string target;
    std::string want;  // the merged background's JSON text, or the error
    // Compares only the start of the result, for errors that go on with detail this table does not
    // fix.
    bool prefix = false;
  } cases[] = {
      {"angle only", bg(kGradient), R"({"gradient":{"angle":90}})",
       R"({"type":"gradient","gradient":{"type":"linear","angle":90.0,"stops":[{"color":"#000000","position":0.0},{"color":"#ffffff","position":1.0}]}})"},
      {"same type named", solid("#ff0000"), R"({"type":"solid","color":"#00ff00"})", R"({"type":"solid","color":"#00ff00"})"},
      {"stops replaced whole", bg(kGradient), R"({"gradient":{"stops":[{"color":"#ff0000","position":0.5}]}})",
       R"({"type":"gradient","gradient":{"type":"linear","angle":0.0,"stops":[{"color":"#ff0000","position":0.5}]}})"},
      {"type switch", solid("#ff0000"), R"({"type":"image","path":"/a.png"})", R"({"type":"image","path":"/a.png"})"},
      {"partial shape of another type", solid("#ff0000"), R"({"gradient":{"angle":90}})",
       "field `gradient` does not match the active background type `solid`. Allowed fields are [\"type\", \"color\"]. "
       "If you intended to switch types, pass a full config including `type`."},
      {"first wrong field in name order", bg(kGradient), R"({"zeta":1,"path":"x"})",
       "field `path` does not match the active background type `gradient`. Allowed fields are [\"type\", "
       "\"gradient\"]. If you intended to switch types, pass a full config including `type`."},
      {"incomplete type switch", bg(kGradient), R"({"type":"solid"})",
       "type switch from `gradient` to `solid` failed — target is not a complete `solid` config: ", true},
      {"array", solid("#ff0000"), "[1,2]", "target must be a JSON object, got [1,2]"},
      {"number", solid("#ff0000"), "7", "target must be a JSON object, got 7"},
      {"too deep", solid("#ff0000"), nested(16),
       "background_change target exceeds maximum nesting depth (16). A typical config is at most 4 levels deep — "
       "check for accidentally self-referencing or deeply-nested objects."},
      {"deep but allowed", solid("#ff0000"), nested(15), "field `a` does not match", true},
      {"merged shape unreadable", solid("#ff0000"), R"({"color":5})",
       R"(merged config does not match the active background type (`solid`). Merged JSON was: {"color":5,"type":"solid"}. Deserialization error: )",
       true},
  };
  // A merged background and an error end up in the same string, so a merge that succeeds or fails
  // against expectation shows up as a plain mismatch. The two nesting cases mark the boundary: 16
  // objects are refused for depth, while 15 get past that check and fail on the field name
  // instead.
  for (const Case& c : cases) {
    auto merged = merge_background_target(c.active, json(c.target));
    std::string got = merged ? serialize_background(*merged) : merged.error().chain();
    if (c.prefix) EXPECT_TRUE(got.starts_with(c.want)) << c.name << ": " << got;
    else EXPECT_EQ(got, c.want) << c.name;
  }
}

// A null in the patch is stored as a value and does not delete the key, as it would in JSON Merge
// Patch. Arrays are replaced whole, so [1,2] becomes [3], while the sibling b survives because
// both sides hold an object there.
TEST(MergeJson, ObjectsMergeAndEverythingElseReplaces) {
  JsonValue base = to_value_tree(json(R"({"a":{"b":1,"c":[1,2]},"d":2})"));
  merge_json(base, to_value_tree(json(R"({"a":{"c":[3],"e":null},"d":null,"f":"x"})")));
  EXPECT_EQ(to_json_text(base), R"({"a":{"b":1,"c":[3],"e":null},"d":null,"f":"x"})");
  JsonValue scalar = json("1");
  merge_json(scalar, json(R"({"a":1})"));
  EXPECT_EQ(to_json_text(scalar), R"({"a":1})");
}

TEST(BuildBgTimeline, ARefusedChangeIsLoggedAndLaterChangesMergeIntoTheLastGoodOne) {
  testing::LogCapture log;
  const MetadataEvent events[] = {change(5, R"({"gradient":{"angle":90}})"), change(9, R"({"color":"#00ff00"})")};
  const auto timeline = build_bg_timeline(events, solid("#ff0000"), 30);
  // The refused change leaves no keyframe and does not disturb the merge base: the later target
  // names no type and still merges into the solid red.
  ASSERT_EQ(timeline.size(), 2u);
  EXPECT_EQ(timeline[1].config, solid("#00ff00"));
  auto lines = timeline_lines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LogLevel::error);
  // The merge error is embedded with its own full stop, which is why two stops follow `type`.
  EXPECT_EQ(lines[0].message,
            "background_change at frame 5 could not be applied: field `gradient` does not match the active background "
            "type `solid`. Allowed fields are [\"type\", \"color\"]. If you intended to switch types, pass a full "
            "config including `type`.. The most common cause is calling `animateBg` with a partial shape (e.g. `{ "
            "gradient: { angle: 90 } }`) on a background of a different type. Pass a full config to switch types.");
}

TEST(BuildBgTimeline, AChangeMidTransitionStartsFromWhatIsOnScreen) {
  // Solid to solid: a keyframe holding the half-way colour comes first.
  const MetadataEvent solids[] = {change(0, R"({"color":"#0000ff"})", 1000), change(15, R"({"color":"#00ff00"})", 1000)};
  const auto timeline = build_bg_timeline(solids, solid("#ff0000"), 30);
  // The entries are red, blue, the held colour and green. The second change comes at 15 of 30
  // frames, so the held colour is the mix at 0.5. It has no transition of its own, which lets the
  // green fade start from it at the same frame.
  ASSERT_EQ(timeline.size(), 4u);
  EXPECT_EQ(timeline[2].frame, 15u);
  EXPECT_EQ(timeline[2].transition_ms, 0u);
  EXPECT_EQ(timeline[2].config, solid(mix_hex_colors("#ff0000", "#0000ff", 0.5).c_str()));
  BackgroundConfig scratch;
  EXPECT_EQ(*bg_at_frame(timeline, 15, 30, scratch).from, timeline[2].config);

  // Solid to gradient cannot be held as a configuration: the change snaps to
  // the running transition's target, with a warning.
  testing::LogCapture log;
  // The second target is partial and fits only a gradient, so it merges into the target of the
  // running transition, not into the solid still partly on screen.
  const MetadataEvent cross[] = {change(0, kGradient, 1000), change(15, R"({"gradient":{"angle":45}})", 0)};
  const auto snapped = build_bg_timeline(cross, solid("#ff0000"), 30);
  ASSERT_EQ(snapped.size(), 4u);
  EXPECT_EQ(snapped[2].config, bg(kGradient));
  auto lines = timeline_lines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LogLevel::warn);
  EXPECT_EQ(lines[0].message,
            "background_change at frame 15 fires mid cross-type transition — snapping to previous target (no "
            "`BackgroundConfig` representation for a pixel-blended frame)");

  // At the transition's last frame + 1 the change does not interrupt anything.
  const MetadataEvent later[] = {change(0, R"({"color":"#0000ff"})", 1000), change(30, R"({"color":"#00ff00"})")};
  // The first fade covers frames 0 to 29, so a change at 30 needs no held keyframe and the count
  // stays at the initial entry plus two.
  EXPECT_EQ(build_bg_timeline(later, solid("#ff0000"), 30).size(), 3u);
}

TEST(BuildBgTimeline, ATargetWithANumberNoFloatHoldsIsDroppedWithAWarning) {
  testing::LogCapture log;
  // 1e999 is valid JSON text and passes the parser, but overflows a double. The change is dropped
  // with a warning, not an error, and the next one merges into the untouched initial gradient.
  const MetadataEvent events[] = {change(4, R"({"gradient":{"angle":1e999}})"), change(6, R"({"gradient":{"angle":7}})")};
  const auto timeline = build_bg_timeline(events, bg(kGradient), 30);
  ASSERT_EQ(timeline.size(), 2u);
  EXPECT_EQ(timeline[1].frame, 6u);
  auto lines = timeline_lines(log);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LogLevel::warn);
  EXPECT_EQ(lines[0].message, "background_change at frame 4 dropped: number out of range");
}

}  // namespace
}  // namespace tapeloom

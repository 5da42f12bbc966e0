/*
 * Pins down the project configuration from its defaults to its JSON form. The tests build a config
 * with defaults(), change a few members, and then either validate it, resolve its automatic
 * choices, or write it to a tree and read it back. Reading and validating are separate steps: the
 * reader checks types and missing members, while validate() checks version, sizes, frame rate and
 * zoom keyframes and reports one problem. Error texts are compared in full, so a change of wording
 * or of check order fails here.
 */
#include "core/project_config.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>

#include "tests/core/config_read.hpp"

namespace tapeloom {
namespace {

// The default rect covers the whole frame and lies on the edges of the accepted range 0 to 1, so a
// test that is only about frame numbers gets no rect error.
ZoomKeyframe keyframe(std::uint64_t frame, NormalizedRect rect = {0.0, 0.0, 1.0, 1.0}) {
  return ZoomKeyframe{.frame = frame, .rect = rect};
}

// An empty string means the config is valid. That lets one table column hold both the expected
// error and the expected success.
std::string validation_message(const ProjectConfig& c) {
  auto r = c.validate();
  return r ? std::string() : r.error().message();
}

// The frame rate 24 and the keyframe at frame 3 are passed in and must come through unchanged; the
// other values are fixed by defaults() itself.
TEST(ProjectConfigDefaults, HoldTheDocumentedValues) {
  ProjectConfig c = ProjectConfig::defaults(24, {keyframe(3)}, {});
  EXPECT_EQ(c.version, 1u);
  EXPECT_EQ(c.output.width, 1920u);
  EXPECT_EQ(c.output.height, 1080u);
  EXPECT_EQ(c.output.fps, 24u);
  EXPECT_EQ(c.output.codec, "libx264");
  // The comparison is exact and needs the f suffix: 0.8 as a double differs from 0.8f, which
  // widens to about 0.800000012.
  EXPECT_EQ(c.output.quality, 0.8f);
  EXPECT_EQ(c.output.preset, "medium");
  // Both sizes start unset rather than zero, which is why they do not appear in the default tree
  // further down.
  EXPECT_FALSE(c.output.virtual_display_width);
  EXPECT_FALSE(c.output.virtual_display_height);
  EXPECT_TRUE(c.output.provenance);

  const auto* g = std::get_if<BackgroundConfig::Gradient>(&c.background.kind);
  ASSERT_TRUE(g);
  EXPECT_EQ(g->gradient.type, GradientKind::linear);
  EXPECT_EQ(g->gradient.angle, 135.0);
  EXPECT_EQ(g->gradient.stops, (std::vector<GradientStop>{{"#1a1a2e", 0.0}, {"#16213e", 1.0}}));

  EXPECT_EQ(c.chrome.style, ChromeStyle::automatic);
  EXPECT_EQ(c.chrome.theme, ChromeTheme::dark);
  EXPECT_EQ(c.chrome.title, "App");
  EXPECT_EQ(c.chrome.corner_radius, 10u);
  EXPECT_TRUE(c.chrome.shadow);
  EXPECT_EQ(c.chrome.padding, (Padding{60, 60, 60, 60}));
  EXPECT_FALSE(c.chrome.image);
  EXPECT_EQ(c.chrome.native_corner_radius, 10u);
  EXPECT_TRUE(c.chrome.status_bar);
  EXPECT_EQ(c.chrome.status_bar_bg, StatusBarBg::automatic());

  EXPECT_TRUE(c.cursor.visible);
  EXPECT_EQ(c.cursor.smoothing, 5u);
  EXPECT_EQ(c.cursor.scale, 1.0);
  EXPECT_EQ(c.cursor.click_effect, (ClickEffectConfig{true, ClickEffectKind::ripple, "#ffffff40", 20, 30}));
  // Unset here means still to be chosen: resolve_auto fills in a name once the chrome style is
  // settled.
  EXPECT_FALSE(c.cursor.preset);
  EXPECT_EQ(c.cursor.scroll_indicator, (ScrollIndicatorConfig{true, 24, "#ffffffaa", 10}));

  EXPECT_EQ(c.keyboard, (KeyboardConfig{true, 45, 5.0, KeyboardTheme::automatic}));

  EXPECT_EQ(c.zoom.default_easing, (Easing{0.25, 0.1, 0.25, 1.0}));
  EXPECT_EQ(c.zoom.default_transition_ms, 600u);
  EXPECT_EQ(c.zoom.initial_zoom, Framing::wide);
  EXPECT_EQ(c.zoom.keyframes, std::vector<ZoomKeyframe>{keyframe(3)});
  EXPECT_TRUE(c.zoom.follow_segments.empty());
  EXPECT_TRUE(c.masks.empty());
  EXPECT_TRUE(c.overlays.empty());
}

// Covers both ends of the accepted range. The table in the next test holds the neighbours 0 and
// 121, which are refused.
TEST(ProjectConfigValidate, DefaultsPassForEveryFrameRate) {
  for (std::uint32_t fps = 1; fps <= 120; ++fps) {
    EXPECT_TRUE(ProjectConfig::defaults(fps).validate()) << fps;
  }
}

// Cases with several faults fix the order of the checks: version comes before size, and size
// before frame rate. Among keyframes, the rects of the whole list are checked before the frame
// order.
TEST(ProjectConfigValidate, ReportsTheFirstProblemInOrder) {
  // Static storage lets the lambdas name it without a capture. Comparisons with NaN are false, so
  // a check written as "below 0 or above 1" would let it pass; the case below demands that it is
  // refused.
  static constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::function<void(ProjectConfig&)> change;
    // Empty where the changed config must still be valid.
    std::string want;
  };
  // Numbers in messages are written without an exponent, so -1e-7 becomes -0.0000001. For 1e308
  // that gives a 1 and 308 zeros, 309 characters in all; the message keeps the first 200 of them,
  // the 1 and 199 zeros, and then states the full length.
  const Case cases[] = {
      {"fps 0", [](ProjectConfig& c) { c.output.fps = 0; }, "fps must be between 1 and 120"},
      {"fps 121", [](ProjectConfig& c) { c.output.fps = 121; }, "fps must be between 1 and 120"},
      {"version first",
       [](ProjectConfig& c) {
         // Version, width and frame rate are all wrong at once, and only the version is reported.
         c.version = 2;
         c.output.width = 0;
         c.output.fps = 0;
       },
       "version must be 1, got 2"},
      {"zero width before fps",
       [](ProjectConfig& c) {
         // Zero is an even number, so the evenness check could not catch it; the size must be
         // tested for being positive as well.
         c.output.width = 0;
         c.output.fps = 0;
       },
       "output dimensions must be positive"},
      {"zero height", [](ProjectConfig& c) { c.output.height = 0; }, "output dimensions must be positive"},
      // 4:2:0 video needs even sizes; the encoder would otherwise die on a closed pipe.
      {"odd width", [](ProjectConfig& c) { c.output.width = 1921; }, "output dimensions must be even, got 1921x1080"},
      {"odd height",
       [](ProjectConfig& c) {
         // The frame rate is wrong too, which shows that evenness is checked before it.
         c.output.height = 1081;
         c.output.fps = 0;
       },
       "output dimensions must be even, got 1920x1081"},
      {"virtual display not checked",
       [](ProjectConfig& c) {
         // As an output size, 0 would fail for not being positive and 1 for being odd; here
         // neither is an error.
         c.output.virtual_display_width = 0;
         c.output.virtual_display_height = 1;
       },
       ""},
      {"w out of range", [](ProjectConfig& c) { c.zoom.keyframes = {keyframe(0, {0, 0, 1.5, 1})}; },
       "zoom rect values must be in 0.0\u20131.0: w = 1.5"},
      {"x negative", [](ProjectConfig& c) { c.zoom.keyframes = {keyframe(0, {-0.1, 0, 1, 1})}; },
       "zoom rect values must be in 0.0\u20131.0: x = -0.1"},
      {"NaN is outside", [](ProjectConfig& c) { c.zoom.keyframes = {keyframe(0, {0, 0, 1, nan})}; },
       "zoom rect values must be in 0.0\u20131.0: h = NaN"},
      {"x checked before h", [](ProjectConfig& c) { c.zoom.keyframes = {keyframe(0, {2, 0, 1, 3})}; },
       "zoom rect values must be in 0.0\u20131.0: x = 2"},
      {"tiny value without exponent", [](ProjectConfig& c) { c.zoom.keyframes = {keyframe(0, {0, -1e-7, 1, 1})}; },
       "zoom rect values must be in 0.0\u20131.0: y = -0.0000001"},
      {"a value of 309 digits is cut", [](ProjectConfig& c) { c.zoom.keyframes = {keyframe(0, {1e308, 0, 1, 1})}; },
       "zoom rect values must be in 0.0\u20131.0: x = 1" + std::string(199, '0') + "\u2026 (309 characters)"},
      {"edges pass", [](ProjectConfig& c) { c.zoom.keyframes = {keyframe(0, {1.0, 0, 0.0, 1})}; }, ""},
      {"equal frames pass", [](ProjectConfig& c) { c.zoom.keyframes = {keyframe(10), keyframe(10)}; }, ""},
      {"unsorted", [](ProjectConfig& c) { c.zoom.keyframes = {keyframe(10), keyframe(5)}; },
       "zoom keyframes must be sorted by frame"},
      {"late rect error beats early disorder",
       [](ProjectConfig& c) { c.zoom.keyframes = {keyframe(10), keyframe(5), keyframe(20, {0, 0, 1, 1.25})}; },
       "zoom rect values must be in 0.0\u20131.0: h = 1.25"},
      {"masks, overlays and follow segments unchecked",
       [](ProjectConfig& c) {
         // The segment ends before it starts and its viewport is 7 wide, yet validation says
         // nothing. Code that uses segments can't take their order or range as checked.
         c.zoom.follow_segments = {FollowSegment{.start_frame = 9, .end_frame = 1, .viewport_w = 7}};
         // The same holds for mask rects: -3 and 9 would be refused in a zoom keyframe.
         c.masks = {MaskLayerConfig{.id = "m", .keyframes = {{.frame = 5, .rect = NormalizedRect{-3, 0, 9, 9}}}}};
       },
       ""},
  };
  // Each case gets a fresh config, so a change made by one case can't reach the next.
  for (const auto& c : cases) {
    ProjectConfig p = ProjectConfig::defaults(30);
    c.change(p);
    EXPECT_EQ(validation_message(p), c.want) << c.name;
  }
}

// The style is settled first and the preset follows from the result, so the order of the two steps
// matters. With an automatic style and is_mobile true, the style becomes phone and the preset
// "mobile". With a windows style, is_mobile true changes nothing and the preset is "default".
TEST(ProjectConfigResolveAuto, ChoosesChromeThenPreset) {
  struct Case {
    ChromeStyle style;
    std::optional<std::string> preset;  // nullopt: unset
    bool is_mobile;
    ChromeStyle want_style;
    std::string want_preset;
  };
  // The preset "auto" counts as unset, but only in exactly this spelling: "Auto" and the empty
  // name are kept as they are. A name that is already given also wins over the style, as in macos
  // with "mobile".
  const Case cases[] = {
      {ChromeStyle::automatic, std::nullopt, true, ChromeStyle::phone, "mobile"},
      {ChromeStyle::automatic, std::nullopt, false, ChromeStyle::macos, "default"},
      {ChromeStyle::windows, std::nullopt, true, ChromeStyle::windows, "default"},
      {ChromeStyle::windows, std::nullopt, false, ChromeStyle::windows, "default"},
      {ChromeStyle::phone, std::nullopt, false, ChromeStyle::phone, "mobile"},
      {ChromeStyle::automatic, "auto", true, ChromeStyle::phone, "mobile"},
      {ChromeStyle::macos, "mobile", false, ChromeStyle::macos, "mobile"},
      {ChromeStyle::phone, "Auto", true, ChromeStyle::phone, "Auto"},
      {ChromeStyle::none, "", false, ChromeStyle::none, ""},
  };
  for (const auto& c : cases) {
    ProjectConfig p = ProjectConfig::defaults(30);
    p.chrome.style = c.style;
    // Without a name the preset stays unset, as defaults() leaves it, which is a different input
    // from the empty name.
    if (c.preset) p.cursor.preset = CursorPresetSel::name(*c.preset);
    p.resolve_auto(c.is_mobile);
    EXPECT_EQ(p.chrome.style, c.want_style);
    // A fatal check, since the next line dereferences both the preset and its name.
    ASSERT_TRUE(p.cursor.preset && p.cursor.preset->as_name());
    EXPECT_EQ(*p.cursor.preset->as_name(), c.want_preset);
  }

  // A preset given as a full cursor description has no name to resolve, so it must survive even
  // for a mobile recording, where an unset one would become "mobile".
  ProjectConfig p = ProjectConfig::defaults(30);
  CursorPresetSpec custom{.default_style = {.shape = CursorSpecShape::of(CursorShape::plus)}};
  p.cursor.preset = CursorPresetSel::spec(custom);
  p.resolve_auto(true);
  EXPECT_EQ(p.cursor.preset, CursorPresetSel::spec(custom));
}

// Members are sorted by name at every level, whatever order the structs declare. Unset optional
// members, such as the virtual display size, the chrome image and the cursor preset, are left out
// rather than written as null. Whole floating point values keep their ".0", which tells 1.0 from
// the integer 1 when the tree is read again.
const char* kDefaultTree =
    R"j({"background":{"gradient":{"angle":135.0,"stops":[{"color":"#1a1a2e","position":0.0},)j"
    R"j({"color":"#16213e","position":1.0}],"type":"linear"},"type":"gradient"},)j"
    R"j("chrome":{"corner_radius":10,"native_corner_radius":10,"padding":{"bottom":60,"left":60,"right":60,"top":60},)j"
    R"j("shadow":true,"status_bar":true,"status_bar_bg":"auto","style":"auto","theme":"dark","title":"App"},)j"
    R"j("cursor":{"click_effect":{"color":"#ffffff40","duration_frames":20,"enabled":true,"radius":30,"type":"ripple"},)j"
    R"j("scale":1.0,"scroll_indicator":{"color":"#ffffffaa","duration_frames":24,"enabled":true,"travel_px":10},)j"
    R"j("smoothing":5,"visible":true},)j"
    R"j("keyboard":{"enabled":true,"fade_duration_frames":45,"scale":5.0,"theme":"auto"},)j"
    R"j("masks":[],)j"
    R"j("output":{"codec":"libx264","fps":30,"height":1080,"preset":"medium","provenance":true,)j"
    R"j("quality":0.800000011920929,"width":1920},)j"
    R"j("overlays":[],"version":1,)j"
    R"j("zoom":{"default_easing":"cubic-bezier(0.25, 0.1, 0.25, 1)","default_transition_ms":600,)j"
    R"j("follow_segments":[],"initial_zoom":"wide","keyframes":[]}})j";

TEST(ProjectConfigJson, DefaultsWriteTheDocumentedTreeAndReadBackEqual) {
  const ProjectConfig defaults = ProjectConfig::defaults(30);
  const JsonValue tree = to_json_tree(defaults);
  EXPECT_EQ(to_json_text(tree), kDefaultTree);
  // Quality is a float, and the tree holds it widened to double. Narrowing gives back the same
  // float, so the equality check below holds exactly.
  EXPECT_EQ(tree.find("output")->find("quality")->as_f64(), 0.800000011920929);
  EXPECT_EQ(read_json<ProjectConfig>(tree), defaults);

  // Every section filled in, including the members left out by default.
  ProjectConfig full = ProjectConfig::defaults(
      60, {ZoomKeyframe{.frame = 3, .rect = {0.1, 0.2, 0.3, 0.4}}},
      {FollowSegment{.start_frame = 1, .end_frame = 9, .viewport_w = 0.5, .viewport_h = 0.5, .transition_ms = 4}});
  full.output.virtual_display_width = 1280;
  full.output.virtual_display_height = 800;
  full.chrome.image = "title.png";
  // Four different channel values, so that a swapped channel would show up after the round trip.
  full.chrome.status_bar_bg = StatusBarBg::rgba(1, 2, 3, 4);
  full.cursor.preset = CursorPresetSel::spec({.default_style = {.shape = CursorSpecShape::none()}});
  full.masks = {MaskLayerConfig{"m", true, {{.frame = 2, .color = std::array<std::uint8_t, 4>{1, 2, 3, 4}}}}};
  full.overlays = {OverlayLayerConfig{.id = "o", .source = {OverlaySource::Video{"v.mp4", VideoOnEnd::hide}}}};
  // Compares whole configs, so a member that is written but not read, or the reverse, fails here
  // as long as its value differs from the default.
  EXPECT_EQ(read_json<ProjectConfig>(to_json_tree(full)), full);
  // The text path reads the same tree.
  EXPECT_EQ(read_json_text<ProjectConfig>(to_json_text(to_json_tree(full))), full);
}

// Each case edits the tree of the defaults, as an override would, and reads the result. The
// expected texts come from the reader alone; validate() is not called.
TEST(ProjectConfigJson, OverriddenTreesReadWithTheReaderTexts) {
  struct Case {
    const char* name;
    std::function<void(JsonValue&)> change;
    std::string want;  // empty: reads
  };
  // Returns a reference into the tree, so that set() changes it in place. The section must exist,
  // because the result of find() is dereferenced unchecked.
  auto section = [](JsonValue& tree, const char* name) -> JsonValue& { return *tree.find(name); };
  // Changing only the type to "solid" leaves the old gradient member behind; it is ignored, and
  // the error is about the missing colour. A whole number written as 30.0 is still refused for an
  // integer member.
  const Case cases[] = {
      {"undeclared members ignored", [](JsonValue& t) { t.set("theme_song", JsonValue("la")); }, ""},
      {"fps as a float",
       [&](JsonValue& t) { section(t, "output").set("fps", JsonValue(30.0)); },
       "invalid type: floating point `30.0`, expected u32"},
      {"no zoom", [](JsonValue& t) { std::erase_if(t.as_object(), [](auto& m) { return m.name == "zoom"; }); },
       "missing field `zoom`"},
      {"no version", [](JsonValue& t) { std::erase_if(t.as_object(), [](auto& m) { return m.name == "version"; }); },
       "missing field `version`"},
      {"no keyboard, masks or overlays",
       [](JsonValue& t) {
         // These three sections may be missing, unlike zoom and version in the cases above.
         std::erase_if(t.as_object(),
                       [](auto& m) { return m.name == "keyboard" || m.name == "masks" || m.name == "overlays"; });
       },
       ""},
      {"solid over gradient keeps the gradient member",
       [&](JsonValue& t) { section(t, "background").set("type", JsonValue("solid")); }, "missing field `color`"},
      {"status bar colour",
       [&](JsonValue& t) { section(t, "chrome").set("status_bar_bg", JsonValue("#12345g")); },
       "invalid hex color: \"#12345g\""},
      {"preset without default",
       [&](JsonValue& t) { section(t, "cursor").set("preset", *parse_json(R"({"typing": {"shape": "ibeam"}})")); },
       "data did not match any variant of untagged enum CursorPresetSel"},
      {"scroll indicator switched off by a merge",
       [&](JsonValue& t) { section(t, "cursor").find("scroll_indicator")->set("enabled", JsonValue(false)); }, ""},
      {"bad easing", [&](JsonValue& t) { section(t, "zoom").set("default_easing", JsonValue("bounce")); },
       "invalid easing: unknown easing: bounce"},
      {"masks as an object", [](JsonValue& t) { t.set("masks", JsonValue::object()); },
       "invalid type: map, expected a sequence"},
      {"version 2 reads (validate refuses it)", [](JsonValue& t) { t.set("version", JsonValue(2)); }, ""},
  };
  for (const auto& c : cases) {
    JsonValue tree = to_json_tree(ProjectConfig::defaults(30));
    c.change(tree);
    auto got = read_json<ProjectConfig>(tree);
    EXPECT_EQ(got ? std::string() : got.error().text(), c.want) << c.name;
  }
}

// An array is read by position: version, output, background, chrome, cursor, keyboard, zoom,
// masks, overlays.
TEST(ProjectConfigJson, ArrayForm) {
  auto defaults = to_json_tree(ProjectConfig::defaults(30));
  // Returns a copy, so the arrays own their elements and the default tree stays intact.
  auto element = [&](const char* name) { return *defaults.find(name); };
  JsonArray five{element("version"), element("output"), element("background"), element("chrome"), element("cursor")};
  // The length in the error is the position of the missing required element, not the size of the
  // array. Five elements are given; keyboard at index 5 may be missing, zoom at index 6 may not,
  // hence 6.
  EXPECT_EQ(read_json<ProjectConfig>(JsonValue(five)).error().text(),
            "invalid length 6, expected struct ProjectConfig with 9 elements");
  JsonArray seven = five;
  // With keyboard and zoom added, only masks and overlays are cut off, and both fall back to empty
  // lists.
  seven.push_back(element("keyboard"));
  seven.push_back(element("zoom"));
  EXPECT_EQ(read_json<ProjectConfig>(JsonValue(seven)), ProjectConfig::defaults(30));
}

}  // namespace
}  // namespace tapeloom

/*
 * Recorded events are turned here into the settings a render starts from. geometry_values reads
 * the first geometry record, or falls back to defaults, and its result feeds both source_geometry,
 * which adds the size passed in, and device_profile_line, which prints the mobile flags.
 * assemble_render_config takes the events themselves: it starts from the defaults for the capture
 * rate, merges the first config record over them and settles the automatic choices by whether the
 * device is mobile. Validation is a separate step that callers make on the result.
 */
#include "render/render_config.hpp"

#include <gtest/gtest.h>

#include "core/json_codec.hpp"
#include "support/log_capture.hpp"

namespace tapeloom {
namespace {

// The text must be valid JSON, since value() is called without a check. Bad settings are therefore
// written as valid JSON with wrong contents.
MetadataEvent config(const char* json) { return events::Config{.value = to_value_tree(parse_json(json).value())}; }

TEST(GeometryValues, FirstGeometryRecordOrTheDefaults) {
  GeometryValues none = geometry_values({});
  EXPECT_EQ(none.capture_fps, 30u);
  EXPECT_EQ(none.scale_factor, 2.0);
  EXPECT_FALSE(none.viewport || none.inner_size || none.crop_insets || none.pointer_coarse || none.mobile_ua);

  // The navigation is skipped and the first geometry record decides alone. The second one has a
  // viewport height, but it isn't borrowed to complete the first one's width.
  std::vector<MetadataEvent> events{
      events::Navigated{.frame = 0},
      events::Geometry{.scale_factor = 1.25, .fps = 60, .viewport_width = 800, .playwright_inner_width_px = 0,
                       .playwright_inner_height_px = 700, .mobile_ua = true},
      events::Geometry{.scale_factor = 3.0, .fps = 24, .viewport_width = 1, .viewport_height = 2},
  };
  GeometryValues g = geometry_values(events);
  EXPECT_EQ(g.capture_fps, 60u);
  EXPECT_EQ(g.scale_factor, 1.25);
  EXPECT_FALSE(g.viewport);    // only the width
  EXPECT_FALSE(g.inner_size);  // a width of 0
  // The mobile user agent flag is enough by itself; pointer_coarse is unset here.
  EXPECT_TRUE(g.is_mobile());

  events::Geometry full{.viewport_width = 800, .viewport_height = 600, .playwright_inner_width_px = 790,
                        .playwright_inner_height_px = 590, .pointer_coarse = false};
  GeometryValues f = geometry_values(std::vector<MetadataEvent>{full});
  ASSERT_TRUE(f.viewport && f.inner_size);
  EXPECT_EQ(f.viewport->width, 800u);
  EXPECT_EQ(f.inner_size->height, 590u);
  // A flag that is false and one that is unset both count as not mobile.
  EXPECT_FALSE(f.is_mobile());
}

TEST(SourceGeometry, TakesPairsOnlyWhenComplete) {
  // Without a geometry record: the render's default scale factor.
  const SourceGeometry none = source_geometry(geometry_values({}), 640, 480);
  EXPECT_EQ(none.width, 640u);
  EXPECT_EQ(none.scale_factor, 2.0);
  events::Geometry g;
  g.scale_factor = 2;
  g.viewport_width = 600;  // without its height: not a viewport
  g.playwright_inner_width_px = 500;
  g.playwright_inner_height_px = 400;
  g.window_crop_insets = WindowCropInsets{1, 2, 3, 4};
  const std::vector<MetadataEvent> events{g};
  const SourceGeometry s = source_geometry(geometry_values(events), 640, 480);
  EXPECT_EQ(s.scale_factor, 2.0);
  EXPECT_FALSE(s.viewport_width);
  EXPECT_EQ(s.inner_width, 500u);
  EXPECT_EQ(s.inner_height, 400u);
  EXPECT_EQ(s.crop_insets, (WindowCropInsets{1, 2, 3, 4}));
  // An inner size of zero says nothing about the page.
  g.playwright_inner_height_px = 0;
  // The earlier list holds a copy of g made before the change, so a new list is needed to carry
  // the zero.
  const std::vector<MetadataEvent> zero{g};
  // A zero height discards the whole pair, including the usable width of 500.
  EXPECT_FALSE(source_geometry(geometry_values(zero), 640, 480).inner_width);
}

TEST(DeviceProfileLine, OptionalFlagsAndTheResolvedStyle) {
  GeometryValues g{.pointer_coarse = true};
  // An unset flag prints as None, which keeps it apart from a recorded false. The chrome style is
  // the one passed in.
  EXPECT_EQ(device_profile_line(g, ChromeStyle::phone),
            "Device profile: pointer_coarse=Some(true) mobile_ua=None → is_mobile=true (chrome=Phone)");
  g = GeometryValues{.pointer_coarse = false, .mobile_ua = false};
  EXPECT_EQ(device_profile_line(g, ChromeStyle::windows),
            "Device profile: pointer_coarse=Some(false) mobile_ua=Some(false) → is_mobile=false (chrome=Windows)");
}

TEST(AssembleRenderConfig, DefaultsForTheCaptureRateWithTheFirstOverrideMerged) {
  testing::LogCapture log;
  auto plain = assemble_render_config(std::vector<MetadataEvent>{events::Geometry{.fps = 24}});
  ASSERT_TRUE(plain) << plain.error().chain();
  ProjectConfig expected = ProjectConfig::defaults(24);
  // The assembled project has its automatic choices settled already, so the expected one needs the
  // same step before the two can be equal.
  expected.resolve_auto(false);
  EXPECT_EQ(plain->project, expected);
  EXPECT_EQ(plain->project.chrome.style, ChromeStyle::macos);
  // Counted before the second call below, so that this covers the first one alone.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].target, "tapeloom::render");
  EXPECT_EQ(log.lines()[0].message,
            "Device profile: pointer_coarse=None mobile_ua=None → is_mobile=false (chrome=Macos)");

  // The geometry record comes after both config records, yet its rate and mobile flag still take
  // effect: the order between the two kinds doesn't matter.
  auto merged = assemble_render_config(std::vector<MetadataEvent>{
      config(R"({"output":{"width":1280},"background":{"type":"solid","color":"#ffffff"}})"),
      config(R"({"output":{"width":640}})"), events::Geometry{.fps = 60, .mobile_ua = true}});
  ASSERT_TRUE(merged) << merged.error().chain();
  // The width of 640 in the second config record is not applied.
  EXPECT_EQ(merged->project.output.width, 1280u);
  // The override names only a width inside output. Height and codec keep their defaults, so the
  // merge goes member by member and doesn't replace the whole object.
  EXPECT_EQ(merged->project.output.height, 1080u);
  EXPECT_EQ(merged->project.output.fps, 60u);
  EXPECT_EQ(merged->project.output.codec, "libx264");
  EXPECT_EQ(to_json_tree(merged->project.background), to_value_tree(parse_json(R"({"type":"solid","color":"#ffffff"})").value()));
  // The override sets no chrome style, so the mobile flag settles it as phone, where the plain
  // case above gives macos.
  EXPECT_EQ(merged->project.chrome.style, ChromeStyle::phone);
}

TEST(AssembleRenderConfig, OverridesThatDoNotReadBackFail) {
  for (const char* bad : {R"({"output":{"width":"wide"}})", R"({"masks":3})"}) {
    auto r = assemble_render_config(std::vector<MetadataEvent>{config(bad)});
    ASSERT_FALSE(r) << bad;
    // text() gives only the outer message; chain(), used further down, adds the cause after a
    // colon.
    EXPECT_EQ(r.error().text(), "failed to apply config overrides") << bad;
  }
  // Listed masks read back but change nothing the session's own records decide later.
  auto masks = assemble_render_config(std::vector<MetadataEvent>{config(R"({"masks":[]})")});
  EXPECT_TRUE(masks);
}

// A value the script wrote in its configuration is quoted by the error up to
// 200 characters: a number of 309 digits or a name of 300 letters is cut
// there and says how long it was.
TEST(AssembleRenderConfig, HugeValuesAreQuotedCutWithTheirLength) {
  const std::string long_name(300, 'x');
  // The ellipsis comes on top of the 200 characters kept, and the length in brackets is that of
  // the uncut value. For the number, the part kept is the 1 and 199 zeros.
  const std::string cut_name = std::string(200, 'x') + "\u2026";
  struct Case {
    std::string json;
    std::string error;
  } cases[] = {
      {R"({"output":{"fps":1e308}})",
       "invalid type: floating point `1" + std::string(199, '0') +
           "\u2026` (311 characters), expected u32"},
      {R"({"chrome":{"style":")" + long_name + R"("}})",
       "unknown variant `" + cut_name +
           "` (300 characters), expected one of `macos`, `windows`, `none`, `phone`, `auto`"},
      {R"({"chrome":{"status_bar_bg":")" + long_name + R"("}})",
       "status_bar_bg must be 'auto', 'off', or '#rrggbb[aa]'; got \"" + cut_name +
           "\" (300 characters)"},
      {R"({"zoom":{"default_easing":")" + long_name + R"("}})",
       "invalid easing: unknown easing: " + cut_name + " (300 characters)"},
  };
  for (const Case& c : cases) {
    auto r = assemble_render_config(std::vector<MetadataEvent>{config(c.json.c_str())});
    ASSERT_FALSE(r) << c.json;
    // The four values fail in different readers, for a number, a style name, a colour and an
    // easing, and the same cut must hold in each.
    EXPECT_EQ(r.error().chain(), "failed to apply config overrides: " + c.error);
  }
}

TEST(AssembleRenderConfig, CaptureRateZeroGivesAnOutputRateThatFailsValidation) {
  auto r = assemble_render_config(std::vector<MetadataEvent>{events::Geometry{.fps = 0}});
  // Assembling succeeds with a rate of 0, because the rate is only carried into the output
  // settings; validate is what refuses it.
  ASSERT_TRUE(r);
  EXPECT_EQ(r->project.output.fps, 0u);
  EXPECT_FALSE(r->project.validate());
  // An override of the output rate replaces the default taken from the capture, so a recording
  // with a capture rate of 0 can still give a valid project.
  auto fixed = assemble_render_config(
      std::vector<MetadataEvent>{events::Geometry{.fps = 0}, config(R"({"output":{"fps":30}})")});
  ASSERT_TRUE(fixed);
  EXPECT_TRUE(fixed->project.validate());
}

}  // namespace
}  // namespace tapeloom

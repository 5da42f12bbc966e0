/*
 * Builds the settings of a render from the session's records: project defaults, overrides merged
 * over them as JSON, then the automatic choices settled. Geometry is read first, because the
 * capture rate feeds the defaults and the mobile answer feeds the automatic choices. Only the
 * first geometry record and the first config record count. check_render_config adds validation,
 * which assemble_render_config alone does not do.
 */
#include "render/render_config.hpp"

#include "core/json_codec.hpp"
#include "core/log.hpp"
#include "render/merge_config.hpp"

namespace tapeloom {
namespace {

constexpr std::string_view kLog = "tapeloom::render";

// Keeps three states apart, so the log shows whether a flag was reported as false or not reported
// at all.
std::string optional_flag(std::optional<bool> v) {
  if (!v) return "None";
  return *v ? "Some(true)" : "Some(false)";
}

std::string_view style_name(ChromeStyle s) {
  switch (s) {
    case ChromeStyle::macos: return "Macos";
    case ChromeStyle::windows: return "Windows";
    case ChromeStyle::none: return "None";
    case ChromeStyle::phone: return "Phone";
    case ChromeStyle::automatic: return "Auto";
  }
  return "Auto";
}

}  // namespace

GeometryValues geometry_values(std::span<const MetadataEvent> events) {
  GeometryValues g;
  for (const MetadataEvent& e : events) {
    const auto* geo = std::get_if<events::Geometry>(&e);
    if (!geo) continue;
    g.capture_fps = geo->fps;
    g.scale_factor = geo->scale_factor;
    if (geo->viewport_width && geo->viewport_height) g.viewport = PixelSize{*geo->viewport_width, *geo->viewport_height};
    // Both sides must be present and nonzero; otherwise inner_size is left unset, and
    // source_geometry leaves its inner fields at their defaults.
    if (geo->playwright_inner_width_px && geo->playwright_inner_height_px && *geo->playwright_inner_width_px != 0 &&
        *geo->playwright_inner_height_px != 0)
      g.inner_size = PixelSize{*geo->playwright_inner_width_px, *geo->playwright_inner_height_px};
    g.crop_insets = geo->window_crop_insets;
    g.pointer_coarse = geo->pointer_coarse;
    g.mobile_ua = geo->mobile_ua;
    break;
  }
  return g;
}

SourceGeometry source_geometry(const GeometryValues& geometry, std::uint32_t frame_width,
                               std::uint32_t frame_height) {
  SourceGeometry source{.width = frame_width, .height = frame_height, .scale_factor = geometry.scale_factor,
                        .crop_insets = geometry.crop_insets};
  if (geometry.viewport) {
    source.viewport_width = geometry.viewport->width;
    source.viewport_height = geometry.viewport->height;
  }
  if (geometry.inner_size) {
    source.inner_width = geometry.inner_size->width;
    source.inner_height = geometry.inner_size->height;
  }
  return source;
}

std::string device_profile_line(const GeometryValues& g, ChromeStyle style) {
  return fmt::format("Device profile: pointer_coarse={} mobile_ua={} → is_mobile={} (chrome={})",
                     optional_flag(g.pointer_coarse), optional_flag(g.mobile_ua), g.is_mobile(), style_name(style));
}

Result<RenderConfig> assemble_render_config(std::span<const MetadataEvent> events) {
  RenderConfig rc;
  rc.geometry = geometry_values(events);
  // Without a geometry record, capture_fps is still the default of GeometryValues here.
  rc.project = ProjectConfig::defaults(rc.geometry.capture_fps);
  for (const MetadataEvent& e : events) {
    const auto* overrides = std::get_if<events::Config>(&e);
    if (!overrides) continue;
    // The overrides are merged into the full tree of defaults, so a config that names one setting
    // keeps the others. Reading the whole tree back then catches values that do not fit their
    // fields, and rc.project is replaced only if that succeeds.
    JsonValue merged = to_json_tree(rc.project);
    merge_config_json(merged, overrides->value);
    auto read = read_json<ProjectConfig>(merged);
    if (!read) return fail(std::move(read.error()).context("failed to apply config overrides"));
    rc.project = std::move(*read);
    break;
  }
  // Must follow the merge, so that an automatic choice coming from the overrides is settled too.
  // The log line after it then names the resolved chrome style.
  rc.project.resolve_auto(rc.geometry.is_mobile());
  log_info(kLog, "{}", device_profile_line(rc.geometry, rc.project.chrome.style));
  return rc;
}

Result<RenderConfig> check_render_config(std::span<const MetadataEvent> events) {
  auto assembled = assemble_render_config(events);
  if (!assembled) return fail(std::move(assembled.error()));
  // Validation sees the settings after overrides and automatic choices, as the render will use
  // them. Its message is wrapped in a new error with context, while an assembly error is passed on
  // as it came.
  if (auto valid = assembled->project.validate(); !valid) {
    return fail(Error::msg(valid.error().message()).context("config validation failed"));
  }
  return assembled;
}

}  // namespace tapeloom

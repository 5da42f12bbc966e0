/*
 * Works out the canvas size from the output size and an optional virtual display, and lists the
 * config's members for the record codec. Both size methods ask `fit_scale` for the same factor,
 * which keeps the aspect ratio; nothing is cached, so a changed field shows at the next call.
 */
#include "core/output_config.hpp"

#include <algorithm>

#include "core/numeric.hpp"

namespace tapeloom {
namespace {

// The fit scale, or nothing when the virtual display does not apply.
std::optional<double> fit_scale(const OutputConfig& c) {
  if (!c.virtual_display_width || !c.virtual_display_height) return std::nullopt;
  if (*c.virtual_display_width == 0 || *c.virtual_display_height == 0) return std::nullopt;
  // Both are divisors below; without a scale the size methods return the plain width and height.
  if (c.width == 0 || c.height == 0) return std::nullopt;
  // The smaller ratio keeps both sides within the display: 1920x1080 in 1280x1280 gives min(0.667,
  // 1.185), so 1280x720.
  return std::min(static_cast<double>(*c.virtual_display_width) / c.width,
                  static_cast<double>(*c.virtual_display_height) / c.height);
}

}  // namespace

std::uint32_t OutputConfig::effective_width() const {
  auto scale = fit_scale(*this);
  return scale ? round_to<std::uint32_t>(*scale * width) : width;
}

std::uint32_t OutputConfig::effective_height() const {
  auto scale = fit_scale(*this);
  // Halves round up: 1000x333 fitted into 500x500 has scale 0.5, and 166.5 becomes 167.
  return scale ? round_to<std::uint32_t>(*scale * height) : height;
}

const RecordSpec<OutputConfig>& RecordTraits<OutputConfig>::spec() {
  using O = OutputConfig;
  static const RecordSpec<O> s{"OutputConfig",
                               {
                                   member("width", &O::width),
                                   member("height", &O::height),
                                   member("fps", &O::fps),
                                   member("codec", &O::codec),
                                   member("quality", &O::quality),
                                   member("preset", &O::preset),
                                   member("virtual_display_width", &O::virtual_display_width,
                                          Sort::optional_default_unset),
                                   member("virtual_display_height", &O::virtual_display_height,
                                          Sort::optional_default_unset),
                                   member("provenance", &O::provenance, Sort::defaulted),
                               }};
  return s;
}

}  // namespace tapeloom

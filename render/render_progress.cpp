/*
 * Turns a done and total count into the text of a progress line and passes it to the display's
 * setter.
 */
#include "render/render_progress.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace tapeloom {

void progress_percent_message(const RenderProgress& progress, std::uint64_t done, std::uint64_t total) {
  if (!progress.set_message) return;
  // A total of 0 counts as finished and shows 100%, and no division by zero happens.
  double p = total > 0 ? static_cast<double>(done) / static_cast<double>(total) * 100.0 : 100.0;
  p = std::min(p, 100.0);
  progress.set_message(fmt::format("{} · {}%", progress.label, static_cast<long long>(std::round(p))));
}

}  // namespace tapeloom

/*
 * Formats the durations gathered during a render into two multi-line log texts. Both build their
 * rows from the same two helpers, one for seconds with a share and one for milliseconds per frame.
 * The first report takes its shares of the elapsed total, the second of the sum of its own stages,
 * so percentages from the two cannot be compared directly.
 */
#include "render/render_timings.hpp"

#include <fmt/format.h>

namespace tapeloom {
namespace {

double seconds(Nanos d) { return std::chrono::duration<double>(d).count(); }

// " S.SSs ( P.P%)" with the share of `base`; 0 for an empty base.
std::string share(Nanos d, Nanos base) {
  // 1 s of a 4 s base gives 25.0.
  double p = base.count() > 0 ? seconds(d) / seconds(base) * 100.0 : 0.0;
  return fmt::format("{:6.2f}s ({:5.1f}%)", seconds(d), p);
}

std::string per_frame(Nanos d, std::uint64_t frames) {
  double ms = frames > 0 ? seconds(d) * 1000.0 / static_cast<double>(frames) : 0.0;
  return fmt::format("  {:6.2f} ms/frame", ms);
}

}  // namespace

Nanos RenderTimings::other() const {
  // The subtraction is guarded because durations are signed: stages of 11 s in a total of 10 s
  // would otherwise give -1 s.
  Nanos parts = decode + composite + downscale_rgb + encode_write + encode_flush;
  return parts > total ? Nanos{0} : total - parts;
}

std::string render_timing_report(const RenderTimings& t, std::uint64_t frames) {
  std::string s = fmt::format("Render timing ({} frames, {:.2f}s total):", frames, seconds(t.total));
  s += "\n  decode:        " + share(t.decode, t.total) + per_frame(t.decode, frames);
  s += "\n  composite:     " + share(t.composite, t.total) + per_frame(t.composite, frames);
  s += "\n  downscale+rgb: " + share(t.downscale_rgb, t.total) + per_frame(t.downscale_rgb, frames);
  s += "\n  encode write:  " + share(t.encode_write, t.total) + per_frame(t.encode_write, frames);
  // The flush happens once at the end, so a per-frame figure would mean nothing.
  s += "\n  encode flush:  " + share(t.encode_flush, t.total);
  s += "\n  other:         " + share(t.other(), t.total);
  return s;
}

std::string composite_breakdown_report(const std::array<Nanos, 9>& stages, std::uint64_t frames) {
  Nanos work{0};
  for (Nanos d : stages) work += d;
  std::string s = fmt::format("Composite breakdown ({:.2f}s composite work, {} frames):", seconds(work), frames);
  for (std::size_t i = 0; i < stages.size(); ++i) {
    // Stage names and durations are paired by index alone, so both arrays must keep the same
    // order. The colon joins the name before padding: "rounded_corners:" has 16 characters and
    // still leaves one space in the 17-wide column.
    std::string head = fmt::format("{}:", kCompositeStages[i]);
    s += fmt::format("\n  {:<17}", head) + share(stages[i], work) + per_frame(stages[i], frames);
  }
  return s;
}

}  // namespace tapeloom

/*
 * Turns recorded scroll gestures into indicator states per output frame, and paints such a state
 * as a capsule outline with a sliding dot. scroll_gestures picks the usable samples out of the
 * event stream, scroll_indicator_track merges those that share a frame and runs a moving average
 * over them, and ScrollIndicatorTrack::at looks the result up. That lookup is a binary search, so
 * the track must append its entries in ascending frame order. draw_scroll_indicator keeps no state
 * and takes everything it needs as plain arguments.
 */
#include "render/window/scroll_indicator.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "core/numeric.hpp"
#include "render/draw/draw.hpp"

namespace tapeloom {
namespace {

// All samples of one frame: their summed speed and the last one's position
// and direction.
struct FrameSamples {
  std::uint64_t frame = 0;
  double speed = 0;
  Vec2 position, direction;
};

// Samples at frame n or later are dropped first, which lets the caller compute n - 1 - frame
// without wrapping below zero. The result has one entry per frame, in ascending order.
std::vector<FrameSamples> group_by_frame(std::span<const ScrollSample> samples, std::uint64_t n) {
  std::vector<ScrollSample> sorted;
  sorted.reserve(samples.size());
  for (const ScrollSample& s : samples)
    if (s.frame < n) sorted.push_back(s);
  // The sort has to be stable: among samples of one frame the last recorded one decides position
  // and direction, while their speeds add up.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ScrollSample& a, const ScrollSample& b) { return a.frame < b.frame; });
  std::vector<FrameSamples> out;
  for (const ScrollSample& s : sorted) {
    if (out.empty() || out.back().frame != s.frame) out.push_back({.frame = s.frame});
    out.back().speed += s.speed;
    out.back().position = {s.x, s.y};
    out.back().direction = {s.dir_x, s.dir_y};
  }
  return out;
}

}  // namespace

std::vector<ScrollSample> scroll_gestures(std::span<const MetadataEvent> events) {
  std::vector<ScrollSample> out;
  for (const MetadataEvent& e : events) {
    const auto* g = std::get_if<events::ScrollGesture>(&e);
    if (!g) continue;
    if (!std::isfinite(g->x) || !std::isfinite(g->y) || !std::isfinite(g->dir_x) || !std::isfinite(g->dir_y) ||
        !std::isfinite(g->speed))
      continue;
    out.push_back({g->frame, g->x, g->y, g->dir_x, g->dir_y, g->speed});
  }
  return out;
}

// Finds the first entry not before f. If that entry belongs to a later frame, f lies in a gap and
// the default, inactive state is returned.
ScrollIndicatorFrame ScrollIndicatorTrack::at(std::uint64_t f) const {
  auto it = std::lower_bound(active_.begin(), active_.end(), f,
                             [](const Entry& e, std::uint64_t frame) { return e.frame < frame; });
  if (it == active_.end() || it->frame != f) return {};
  return it->state;
}

ScrollIndicatorTrack scroll_indicator_track(std::span<const ScrollSample> samples, std::uint32_t travel_px,
                                            std::uint32_t fps, std::uint64_t frame_count) {
  ScrollIndicatorTrack track;
  const double F = fps == 0 ? 1.0 : fps;
  const double T = travel_px == 0 ? 1.0 : travel_px;
  // At 60 fps the window is round(3.96) = 4 earlier frames, the linger 12 frames, the threshold
  // 0.25 and full strength 40. The linger is at least 1, as the fade divides by it.
  const auto window = saturate_cast<std::uint64_t>(std::round(0.066 * F));
  const auto linger = std::max<std::uint64_t>(1, saturate_cast<std::uint64_t>(std::round(0.2 * F)));
  // One past the last frame, held at the maximum so that adding 1 cannot wrap to 0 and discard
  // every sample.
  const std::uint64_t n = frame_count == std::numeric_limits<std::uint64_t>::max() ? frame_count : frame_count + 1;
  const double threshold = 15.0 / F, full = 2400.0 / F;

  const std::vector<FrameSamples> frames = group_by_frame(samples, n);
  // Past the last sample's window and linger every frame is quiet and the
  // state has gone back to rest, so only the frames from a sample up to its
  // window plus linger are walked.
  const std::uint64_t reach = window > std::numeric_limits<std::uint64_t>::max() - linger
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : window + linger;

  bool has_position = false;
  Vec2 position, direction;
  // Both keep the values of the last active frame while the indicator fades; a scroll that resumes
  // within the linger therefore carries on from the same offset.
  double offset = 0, intensity = 0;
  bool recently_active = false;
  std::uint64_t last_active = 0, quiet = 0;

  std::size_t next = 0;  // first sample frame not yet reached
  std::size_t left = 0;  // first sample frame still inside the averaging window
  while (next < frames.size()) {
    // One stretch: from a sample frame to the rest after the last sample it
    // reaches; its frames are walked one by one.
    std::uint64_t stop = frames[next].frame;
    for (std::uint64_t j = frames[next].frame;; ++j) {
      if (next < frames.size() && frames[next].frame == j) {
        has_position = true;
        position = frames[next].position;
        direction = frames[next].direction;
        // Comparing the remaining frames with reach first keeps j + reach from overflowing. At 60
        // fps a sample at frame 100 counts in the mean up to 104, frames 105 to 116 are quiet, and
        // 116 = 100 + 4 + 12 is the stop at which the state resets.
        stop = std::max(stop, n - 1 - j <= reach ? n - 1 : j + reach);
        ++next;
      }
      const std::uint64_t lo = j > window ? j - window : 0;
      while (left < next && frames[left].frame < lo) ++left;
      double sum = 0;
      for (std::size_t k = left; k < next; ++k) sum += frames[k].speed;
      // Frames without a sample count as speed 0. Near frame 0 the window is shorter, and so is
      // the divisor: at j = 2 it is 3.
      const double mean = sum / static_cast<double>(j - lo + 1);

      // With a travel of 120, a mean of 30 advances the offset by 0.25; at 60 fps it also gives an
      // intensity of 30 / 40 = 0.75.
      if (mean > threshold) {
        offset += mean / T;
        intensity = std::min(1.0, mean / full);
        if (has_position) track.active_.push_back({j, {true, offset, intensity, position, direction}});
        recently_active = true;
        last_active = j;
        quiet = 0;
      } else if (++quiet >= linger) {
        intensity = 0;
        offset = 0;
        recently_active = false;
      } else if (recently_active) {
        // The fade is linear from the last active intensity: with a linger of 12, the third quiet
        // frame shows 1 - 3/12 = 0.75 of it. The twelfth takes the reset branch above and adds no
        // entry.
        const double d = static_cast<double>(j - last_active) / static_cast<double>(linger);
        if (d < 1 && has_position)
          track.active_.push_back({j, {true, offset, (1 - d) * intensity, position, direction}});
      }
      if (j >= stop) break;
    }
  }
  return track;
}

void draw_scroll_indicator(Canvas& canvas, std::int32_t x, std::int32_t y, std::int32_t travel, double dx, double dy,
                           double f, double offset, double intensity) {
  const double l = std::hypot(dx, dy);
  // Written as a negated comparison so that a NaN length is rejected along with a direction too
  // short to normalise.
  if (!(l >= 1e-6) || !std::isfinite(l) || !std::isfinite(f)) return;
  const double ux = dx / l, uy = dy / l;
  const double clamped = std::isnan(intensity) ? 0.0 : std::clamp(intensity, 0.0, 1.0);
  // Full intensity gives alpha 204 of 255, so the indicator stays slightly translucent.
  const auto alpha = round_to<std::uint8_t>(clamped * 204);
  if (alpha == 0) return;
  // Sampled before anything is painted, so the capsule's own pixels cannot sway the choice.
  const std::uint32_t colour = contrast_color(canvas, x, y, 12).first;

  const double k = 3 * f;
  // The lower bounds keep the parts visible at small scales. For f = 1 and a travel of 20: k = 3,
  // outline radius r = 11.475, dot radius dr = 7.803, slide ts = 21, gap gb = 6, hence B = 34.803
  // from the centre to the capsule's tip and S = 23.328 for half the straight part.
  const double bw = std::max(4.25 * k, 7.5);
  const double r = 0.9 * bw;
  const double dr = std::max(0.68 * r, 5.5);
  const double gb = std::max(2 * k, 3.0);
  const double ts = std::max(0.35 * travel * k, 4.0);
  const double B = dr + ts + gb;
  const double S = std::max(B - r, 0.0);
  const double sw = std::max(std::max(1.35 * k, 2.5) / 2, 0.75);

  // The capsule's square, clipped to the canvas before any pixel is visited.
  const double half = std::ceil(r + B + sw + 3);
  const double X = x, Y = y;
  // A capsule wholly off the canvas leaves i1 < i0 or j1 < j0, and the loops do not run.
  const auto i0 = saturate_cast<std::int64_t>(std::max(X - half, 0.0));
  const auto i1 = saturate_cast<std::int64_t>(std::min(X + half, double(canvas.width) - 1));
  const auto j0 = saturate_cast<std::int64_t>(std::max(Y - half, 0.0));
  const auto j1 = saturate_cast<std::int64_t>(std::min(Y + half, double(canvas.height) - 1));
  for (std::int64_t j = j0; j <= j1; ++j) {
    for (std::int64_t i = i0; i <= i1; ++i) {
      const double px = i - X, py = j - Y;
      // The pixel is projected onto the axis and held to the straight part, which makes the ends
      // round. e is then its distance from that segment, and q its distance from the outline at
      // radius r.
      const double a = std::clamp(ux * px + uy * py, -S, S);
      const double e = std::hypot(px - a * ux, py - a * uy);
      const double q = std::abs(e - r);
      if (!(q < 1.5 + sw)) continue;
      // c falls from 1 on the outline to 0 at distance sw on either side; the smoothstep
      // polynomial softens both borders of the stroke.
      const double c = 1 - std::min(q / sw, 1.0);
      const auto pa = round_to<std::uint8_t>(std::clamp(c * c * (3 - 2 * c) * alpha, 0.0, 255.0));
      if (pa == 0) continue;
      blend_pixel(canvas.at(static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(j)),
                  (colour & 0xffffff) | std::uint32_t{pa} << 24);
    }
  }

  // fmod keeps the sign of its argument, so -0.25 becomes 0.75 here. An infinite offset yields
  // NaN, which is drawn as 0.
  double phi = std::fmod(offset, 1.0);
  if (phi < 0) phi += 1;
  phi = std::isnan(phi) ? 0.0 : std::clamp(phi, 0.0, 1.0);
  const double amp = std::min(ts, 0.48 * std::max(B - dr - 0.65 * gb, 0.0));
  // The dot eases from the centre to amp and jumps back at each whole offset. In the example above
  // amp is 0.48 * 23.1 = 11.088, so phi = 0.5 shifts it by 5.544.
  const double d = phi * phi * (3 - 2 * phi) * amp;
  fill_soft_disc(canvas, colour, alpha, X - ux * d, Y - uy * d, dr);
}

}  // namespace tapeloom

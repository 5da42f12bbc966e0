/*
 * Decides which two colours the status band shows at its left and right ends, and blends between
 * them. Recorded events become a list sorted by frame, which status_bar_at applies up to the
 * wanted frame onto the state held in StatusBarProgress. A recorded or configured colour fixes
 * that state; otherwise sample_status_bar_color measures the page and update_status_bar_auto
 * decides whether the measurement replaces what is shown. Both updates rely on the frames being
 * visited in ascending order.
 */
#include "render/window/status_bar.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace tapeloom {
namespace {

// The largest difference among red, green and blue; alpha is ignored. The conversion to int lets
// the subtraction go negative before abs.
int max_difference(std::uint32_t a, std::uint32_t b) {
  return std::max({std::abs(int{red_of(a)} - red_of(b)), std::abs(int{green_of(a)} - green_of(b)),
                   std::abs(int{blue_of(a)} - blue_of(b))});
}

// Whether both ends moved by about the same amount in every channel, as a
// page scrolling under the whole band does.
bool changed_alike(std::uint32_t left, std::uint32_t previous_left, std::uint32_t right, std::uint32_t previous_right,
                   int threshold) {
  const auto channel = [](std::uint32_t c, int k) { return static_cast<int>((c >> (8 * k)) & 0xff); };
  for (int k = 0; k < 3; ++k) {
    const int dl = channel(left, k) - channel(previous_left, k);
    const int dr = channel(right, k) - channel(previous_right, k);
    // It is the two changes that are compared, not the colours: +20 on the left and +25 on the
    // right differ by 5, however far apart the ends are.
    if (std::abs(dl - dr) > threshold) return false;
  }
  return true;
}

// The value at index count / 2 of the sorted samples, from a histogram.
std::uint8_t median(const std::array<std::uint64_t, 256>& histogram, std::uint64_t count) {
  // For 5 samples the target is 2, and the first value whose running count exceeds 2 is the third
  // smallest.
  const std::uint64_t target = count / 2;
  std::uint64_t seen = 0;
  for (std::size_t v = 0; v < 256; ++v) {
    seen += histogram[v];
    if (seen > target) return static_cast<std::uint8_t>(v);
  }
  return 255;
}

}  // namespace

// A configured colour counts as initialised, so the first automatic update does not replace it.
// For other kinds the state stays uninitialised and takes the first sample.
StatusBarState StatusBarState::initial(const StatusBarBg& background) {
  StatusBarState s;
  if (background.kind == StatusBarBg::Kind::color) {
    s.fixed = s.initialised = true;
    s.shown_left = s.shown_right = rgba_word(background.r, background.g, background.b, background.a);
  }
  return s;
}

std::vector<StatusBarRecord> status_bar_colors(std::span<const MetadataEvent> events) {
  std::vector<StatusBarRecord> records;
  for (const MetadataEvent& e : events) {
    const auto* r = std::get_if<events::StatusBarColor>(&e);
    if (!r) continue;
    // A record without a colour is kept as an empty optional, which later hands control back to
    // sampling.
    std::optional<std::uint32_t> color;
    if (r->color) color = rgba_word((*r->color)[0], (*r->color)[1], (*r->color)[2], (*r->color)[3]);
    records.push_back({r->frame, color});
  }
  // Stable, so that of several records for one frame the last recorded is applied last and wins.
  std::stable_sort(records.begin(), records.end(), [](const auto& a, const auto& b) { return a.frame < b.frame; });
  return records;
}

// `next` persists between calls and each record is applied once. Several records may be due at
// once when frames were skipped; they are applied in order.
void apply_status_bar_records(std::span<const StatusBarRecord> records, std::size_t& next, std::uint64_t f,
                              StatusBarState& state) {
  for (; next < records.size() && records[next].frame <= f; ++next) {
    const StatusBarRecord& r = records[next];
    if (r.color) {
      state.fixed = state.initialised = true;
      state.resample = false;
      state.shown_left = state.shown_right = *r.color;
    } else {
      state.fixed = false;
      // The shown colours stay until the next automatic update, which then adopts its sample
      // without the debounce.
      state.resample = true;
    }
  }
}

StatusBarTrack build_status_bar_track(std::span<const MetadataEvent> events, const StatusBarBg& configured) {
  return {StatusBarState::initial(configured), status_bar_colors(events)};
}

// The first call copies the track's initial state into `progress`; later calls continue from
// there. Asking for an earlier frame does not undo records already applied, so going back needs a
// fresh progress. The returned reference points into `progress`.
StatusBarState& status_bar_at(const StatusBarTrack& track, std::uint64_t f, StatusBarProgress& progress) {
  if (!progress.started) {
    progress.state = track.initial;
    progress.next = 0;
    progress.started = true;
  }
  apply_status_bar_records(track.records, progress.next, f, progress.state);
  return progress.state;
}

std::uint32_t sample_status_bar_color(ImageView image, std::int64_t x, std::uint32_t r) {
  if (image.empty()) return kOpaqueBlack;
  // Columns below 0 read column 0 and columns past the edge the last one, so
  // a window of any width is counted with multiplicities, never walked.
  const std::int64_t last = std::int64_t{image.width} - 1;
  const std::int64_t lo = x - std::int64_t{r}, hi = x + std::int64_t{r};
  // With x = 2 and r = 5 the window starts at -3, so column 0 counts 3 extra times for columns -3
  // to -1. The right side works alike: last = 99 and hi = 102 add 3.
  const std::uint64_t before = lo < 0 ? static_cast<std::uint64_t>(std::min<std::int64_t>(hi, -1) - lo + 1) : 0;
  const std::uint64_t after = hi > last ? static_cast<std::uint64_t>(hi - std::max(lo, last + 1) + 1) : 0;
  const std::int64_t first_col = std::max<std::int64_t>(lo, 0), last_col = std::min(hi, last);

  std::array<std::array<std::uint64_t, 256>, 3> histogram{};
  auto add = [&](const std::uint8_t* p, std::uint64_t times) {
    for (int c = 0; c < 3; ++c) histogram[c][p[c]] += times;
  };
  for (std::uint32_t row = 0; row < 5; ++row) {
    // An image with fewer than five rows repeats its last one, which keeps the sample count at 5 *
    // (2r + 1). That number is odd, so the median is a true middle value.
    const std::uint8_t* line = image.row(std::min(row, image.height - 1));
    if (before) add(line, before);
    if (after) add(line + static_cast<std::size_t>(last) * 4, after);
    for (std::int64_t col = first_col; col <= last_col; ++col) add(line + static_cast<std::size_t>(col) * 4, 1);
  }
  const std::uint64_t count = 5 * (2 * std::uint64_t{r} + 1);
  return rgba_word(median(histogram[0], count), median(histogram[1], count), median(histogram[2], count), 255);
}

std::pair<std::uint32_t, std::uint32_t> update_status_bar_auto(StatusBarState& s, std::uint32_t left,
                                                               std::uint32_t right) {
  // There is no earlier frame to compare with, so the first sample is shown at once unless the
  // colour is fixed.
  if (!s.initialised) {
    if (!s.fixed) s.shown_left = left, s.shown_right = right;
    s.initialised = true;
  } else if (!s.fixed) {
    const int stable = s.stability_threshold, change = s.change_threshold;
    bool adopt = false;
    if (s.resample) {
      adopt = true;
      s.resample = false;
    } else if (s.previous_left && s.previous_right) {
      const bool steady =
          max_difference(left, *s.previous_left) < stable && max_difference(right, *s.previous_right) < stable;
      // When both ends are steady, the sample is taken if the ends resemble each other. When
      // either moves, it is taken only if both moved alike: with a change threshold of 10, +30 and
      // +34 pass, while +30 and 0 keep the old colours.
      adopt = steady ? max_difference(left, right) <= change
                     : changed_alike(left, *s.previous_left, right, *s.previous_right, change);
    }
    if (adopt) s.shown_left = left, s.shown_right = right;
  }
  // Stored even when the sample was rejected or the colour is fixed, so the next call compares
  // with the frame just before it and not with the shown colour.
  s.previous_left = left;
  s.previous_right = right;
  return {s.shown_left, s.shown_right};
}

// t runs from 0 at the left colour to 1 at the right one. Each end is first laid over black by its
// alpha, so channel 200 at alpha 128 becomes 100; from 100 to 200, t = 0.25 gives 125. The result
// is opaque.
std::uint32_t status_band_color(std::uint32_t left, std::uint32_t right, double t) {
  std::uint8_t out[3];
  for (int k = 0; k < 3; ++k) {
    const int start = static_cast<int>(((left >> (8 * k)) & 0xff) * alpha_of(left) / 255);
    const int end = static_cast<int>(((right >> (8 * k)) & 0xff) * alpha_of(right) / 255);
    out[k] = static_cast<std::uint8_t>(std::clamp(std::round(start + (end - start) * t), 0.0, 255.0));
  }
  return rgba_word(out[0], out[1], out[2], 255);
}

}  // namespace tapeloom

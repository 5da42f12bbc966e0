#pragma once
// The colour of the phone's status band: fixed (configured, or set by the
// script's status-bar colour cue) or followed from the page's top rows, with
// a debounce so that content scrolling under the band does not flicker it.
//
// Colours are RGBA words (canvas.hpp). The band shows a left-to-right
// gradient between the two shown colours.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "core/metadata_event.hpp"
#include "core/status_bar_bg.hpp"
#include "render/draw/canvas.hpp"

namespace tapeloom {

inline constexpr std::uint32_t kOpaqueBlack = rgba_word(0, 0, 0, 255);

// The colours shown and the samples of the previous frame. Carried from frame
// to frame by the render's plan; one per session.
struct StatusBarState {
  bool fixed = false;        // a fixed colour is shown; samples never change it
  bool initialised = false;  // the shown colours hold a colour
  std::optional<std::uint32_t> previous_left, previous_right;  // last frame's samples
  bool resample = false;     // adopt the next samples at once
  std::uint8_t stability_threshold = 8;  // below this on both ends the page holds still
  std::uint8_t change_threshold = 24;    // colours closer than this count as alike
  std::uint32_t shown_left = kOpaqueBlack;
  std::uint32_t shown_right = kOpaqueBlack;

  // Before the first frame: the configured colour fixed, or automatic.
  static StatusBarState initial(const StatusBarBg& background);
  bool operator==(const StatusBarState&) const = default;
};

// One status-bar colour cue: a colour, or none for "auto"/"off"/unreadable.
struct StatusBarRecord {
  std::uint64_t frame = 0;
  std::optional<std::uint32_t> color;
  bool operator==(const StatusBarRecord&) const = default;
};

// Every status-bar colour record of the session, sorted by frame (records of
// the same frame keep their order).
std::vector<StatusBarRecord> status_bar_colors(std::span<const MetadataEvent> events);

// Applies, in order, the records from `next` on whose frame is <= f, and
// moves `next` past them: a colour fixes the band; none lets the next frame's
// samples show at once.
void apply_status_bar_records(std::span<const StatusBarRecord> records, std::size_t& next, std::uint64_t f,
                              StatusBarState& state);

// The session's status-bar track: the state before the first frame (from the
// configured `status_bar_bg`) and the colour records.
struct StatusBarTrack {
  StatusBarState initial;
  std::vector<StatusBarRecord> records;  // sorted by frame
};
StatusBarTrack build_status_bar_track(std::span<const MetadataEvent> events, const StatusBarBg& configured);

// What the plan carries from frame to frame.
struct StatusBarProgress {
  StatusBarState state;
  std::size_t next = 0;  // first record not applied yet
  bool started = false;
};
// The state for frame f, with every record up to f applied; frames come in
// increasing order (the first call starts from the track's initial state).
StatusBarState& status_bar_at(const StatusBarTrack& track, std::uint64_t f, StatusBarProgress& progress);

// Median red, green and blue (alpha 255) of rows 0..4 and columns x - r ..
// x + r of the image, indices clamped into the image so that edge pixels
// repeat. An empty image gives opaque black.
std::uint32_t sample_status_bar_color(ImageView image, std::int64_t x, std::uint32_t r);

// Takes this frame's two samples into the state and gives the colours to
// show (left, right).
std::pair<std::uint32_t, std::uint32_t> update_status_bar_auto(StatusBarState& state, std::uint32_t left,
                                                               std::uint32_t right);

// The band's opaque colour at t (0 left end .. 1 right end): each channel of
// the two ends is first multiplied by its alpha.
std::uint32_t status_band_color(std::uint32_t left, std::uint32_t right, double t);

}  // namespace tapeloom

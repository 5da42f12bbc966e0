#pragma once
// The scroll indicator: when the script scrolls, a mouse-like capsule whose
// wheel dot slides with the scrolled amount (desktop cursors), or a swipe of
// the touch circle (the touch cursor, drawn by draw_cursor).
//
// The track is built once per session from the scroll_gesture records and
// holds only the frames at which the indicator shows; every other frame is
// inactive. Frames are output frame numbers; positions fractions of the
// captured frame.
#include <cstdint>
#include <span>
#include <vector>

#include "core/geometry.hpp"
#include "core/metadata_event.hpp"
#include "render/draw/canvas.hpp"

namespace tapeloom {

struct ScrollSample {
  std::uint64_t frame = 0;
  double x = 0, y = 0;
  double dir_x = 0, dir_y = 0;
  double speed = 0;  // in the recorder's unit; thresholds apply to it unchanged
  bool operator==(const ScrollSample&) const = default;
};

struct ScrollIndicatorFrame {
  bool active = false;
  double offset = 0;     // scrolled amount in travel distances since the last pause
  double intensity = 0;  // 0..1, the drawing's strength
  Vec2 position;         // of the last gesture
  Vec2 direction;        // of the last gesture
  bool operator==(const ScrollIndicatorFrame&) const = default;
};

// Every scroll_gesture record in record order; one whose numbers are not all
// finite is left out.
std::vector<ScrollSample> scroll_gestures(std::span<const MetadataEvent> events);

class ScrollIndicatorTrack {
 public:
  struct Entry {
    std::uint64_t frame = 0;
    ScrollIndicatorFrame state;
  };

  // The indicator at output frame f; inactive where the track holds nothing.
  ScrollIndicatorFrame at(std::uint64_t f) const;
  // The active frames in frame order.
  std::span<const Entry> active_frames() const { return active_; }

 private:
  friend ScrollIndicatorTrack scroll_indicator_track(std::span<const ScrollSample>, std::uint32_t, std::uint32_t,
                                                     std::uint64_t);
  std::vector<Entry> active_;
};

// The indicator for frames 0..frame_count. It shows while the mean speed over
// the last round(0.066 fps) + 1 frames exceeds 15 / fps, at full strength from
// a mean of 2400 / fps, fades over about 0.2 s after scrolling stops, and its
// offset restarts from 0 after such a pause. travel_px 0 counts as 1, fps 0
// as 1; samples past frame_count are ignored. Work and memory grow with the
// number of samples, not with frame_count.
ScrollIndicatorTrack scroll_indicator_track(std::span<const ScrollSample> samples, std::uint32_t travel_px,
                                            std::uint32_t fps, std::uint64_t frame_count);

// The capsule at canvas pixel (x, y): its straight part runs along (dx, dy),
// `travel` (canvas pixels) and the scale f set its length, the wheel dot
// slides against the scroll direction once per travel distance (`offset`),
// and `intensity` its alpha, in the legibility colour of what lies under it.
// Touches only the capsule's square, clipped to the canvas.
void draw_scroll_indicator(Canvas& canvas, std::int32_t x, std::int32_t y, std::int32_t travel, double dx, double dy,
                           double f, double offset, double intensity);

}  // namespace tapeloom

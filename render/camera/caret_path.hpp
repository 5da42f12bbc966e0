#pragma once
// The caret the follow-typing camera reads: where the text caret was at each
// frame, in fractions of the captured frame.
#include <span>
#include <vector>

#include "core/metadata_event.hpp"
#include "render/cursor/cursor_track.hpp"

namespace tapeloom {

// The caret moves of the session, smoothed (each the mean of itself and two
// neighbours on either side) within each stretch of typing. A stretch ends at
// every follow cue, so one field's typing is neither smoothed nor
// interpolated toward the next field's: the caret rests at a stretch's last
// sample until the cue that ends it, and from the cue that begins the next
// stretch it is at that stretch's first sample. Read with
// interpolate_path_at.
std::vector<CaretSample> follow_caret_path(std::span<const MetadataEvent> events);

}  // namespace tapeloom

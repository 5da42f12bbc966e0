#pragma once
// Paused stretches of a recording: the frame ranges between pause_start and
// pause_stop records, and the session's records moved onto the timeline
// with those ranges cut out.
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/metadata_event.hpp"
#include "render/pause_range.hpp"

namespace tapeloom {

// Pairs pause_start/pause_stop records in event order (the first start of a
// pause counts, a stop without a start is ignored); a pause still open at the
// end closes at `last_frame`. A range whose end lies before its start (records
// out of order) is dropped. The ranges come in frame order, and those that
// overlap or touch come as one, so each ends before the next begins.
std::vector<PauseRange> pause_ranges(std::span<const MetadataEvent> events, std::uint64_t last_frame);

// The frame of a record; none for the kinds without one (config,
// voiceover_meta, sfx_manifest).
std::optional<std::uint64_t> event_frame(const MetadataEvent& event);
// The largest frame among the records, counting frameless ones as 0.
std::uint64_t last_event_frame(std::span<const MetadataEvent> events);

// A copy of `event` with its frame replaced (frameless kinds unchanged).
MetadataEvent event_with_frame(const MetadataEvent& event, std::uint64_t frame);

// Frame `n` on the timeline without the paused ranges (as pause_ranges gives
// them). A frame inside a pause moves to the first frame after it, so a
// record made while paused (the session's geometry among them) is never lost.
std::uint64_t remap_frame(std::uint64_t n, std::span<const PauseRange> ranges);

// The next record of `rest` that survives the remap, remapped, consuming
// what it passes over; none at the end of the list.
std::optional<MetadataEvent> remap_next_event(std::span<const MetadataEvent>& rest,
                                              std::span<const PauseRange> ranges);

// Every surviving record in input order: pause records are dropped, frameless
// records kept as they are, caret moves and scroll gestures inside a pause
// dropped (the path they draw was not shown), every other record moved with
// remap_frame.
std::vector<MetadataEvent> remap_paused_events(std::span<const MetadataEvent> events,
                                               std::span<const PauseRange> ranges);

}  // namespace tapeloom

/*
 * Finds the paused stretches of a recording and moves its records onto a timeline without them.
 * pause_ranges comes first, and the remap functions need its merged result: they add up range
 * lengths, so overlapping ranges would be cut twice. remap_next_event handles one record at a
 * time, and remap_paused_events repeats it until the list is used up.
 */
#include "render/remap.hpp"

#include <algorithm>

namespace tapeloom {
namespace {

// Decided at compile time from the presence of a member called frame, so a new record kind that
// has one is remapped without further changes here.
template <class E>
concept HasFrame = requires(E e) { e.frame; };

template <class E>
bool holds(const MetadataEvent& e) {
  return std::holds_alternative<E>(e);
}

bool in_any(std::uint64_t n, std::span<const PauseRange> ranges) {
  return std::any_of(ranges.begin(), ranges.end(), [n](const PauseRange& r) { return r.contains(n); });
}

// The ranges in frame order with those that overlap or touch made one: a
// pause that ends where the next begins (a script that pauses again at the
// moment it resumes) cuts one stretch, and no frame lies between the two.
// Empty ranges apart from any other are kept: they cut nothing.
std::vector<PauseRange> merged(std::vector<PauseRange> ranges) {
  std::ranges::sort(ranges, {}, &PauseRange::start);
  std::vector<PauseRange> out;
  for (const PauseRange& r : ranges) {
    // Sorting by start means only the last range kept can meet the next one. [10, 20) and [20, 30)
    // become [10, 30), and the max keeps [10, 50) whole when [20, 30) lies inside it.
    if (!out.empty() && r.start <= out.back().end) out.back().end = std::max(out.back().end, r.end);
    else out.push_back(r);
  }
  return out;
}

// n minus the lengths of every range that ends at or before n.
std::uint64_t shift_back(std::uint64_t n, std::span<const PauseRange> ranges) {
  std::uint64_t cut = 0;
  for (const PauseRange& r : ranges)
    if (r.end <= n) cut += r.length();
  // The min keeps the result at 0 instead of wrapping if the ranges passed in overlap and their
  // lengths exceed n.
  return n - std::min(cut, n);
}

}  // namespace

std::vector<PauseRange> pause_ranges(std::span<const MetadataEvent> events, std::uint64_t last_frame) {
  std::vector<PauseRange> ranges;
  std::optional<std::uint64_t> open;
  // Reads *open, so it may be called only while a pause is open. A range that runs backwards is
  // dropped, but the pause still ends.
  auto close = [&](std::uint64_t end) {
    if (end >= *open) ranges.push_back({*open, end});
    open.reset();
  };
  for (const MetadataEvent& e : events) {
    if (auto* s = std::get_if<events::PauseStart>(&e)) {
      if (!open) open = s->frame;
    } else if (auto* s = std::get_if<events::PauseStop>(&e)) {
      if (open) close(s->frame);
    }
  }
  if (open) close(last_frame);
  return merged(std::move(ranges));
}

std::optional<std::uint64_t> event_frame(const MetadataEvent& event) {
  return std::visit(
      [](const auto& e) -> std::optional<std::uint64_t> {
        if constexpr (HasFrame<decltype(e)>) return e.frame;
        else return std::nullopt;
      },
      event);
}

std::uint64_t last_event_frame(std::span<const MetadataEvent> events) {
  std::uint64_t last = 0;
  for (const MetadataEvent& e : events) last = std::max(last, event_frame(e).value_or(0));
  return last;
}

MetadataEvent event_with_frame(const MetadataEvent& event, std::uint64_t frame) {
  MetadataEvent copy = event;
  std::visit(
      [frame](auto& e) {
        if constexpr (HasFrame<decltype(e)>) e.frame = frame;
      },
      copy);
  return copy;
}

std::uint64_t remap_frame(std::uint64_t n, std::span<const PauseRange> ranges) {
  // Every frame of a pause lands where its end lands, so record order is kept. With [10, 20) and
  // [40, 70), frame 39 becomes 29, while 50 and 70 both become 70 - 40 = 30.
  for (const PauseRange& r : ranges)
    if (r.contains(n)) return shift_back(r.end, ranges);
  return shift_back(n, ranges);
}

std::optional<MetadataEvent> remap_next_event(std::span<const MetadataEvent>& rest,
                                              std::span<const PauseRange> ranges) {
  while (!rest.empty()) {
    const MetadataEvent& e = rest.front();
    // Consumed before any decision, so both skipped and returned records are passed over and the
    // loop always advances. The reference e stays valid, as the span only views the records.
    rest = rest.subspan(1);
    if (holds<events::PauseStart>(e) || holds<events::PauseStop>(e)) continue;
    std::optional<std::uint64_t> frame = event_frame(e);
    if (!frame) return e;
    // Moved instead of dropped, these would pile up on the first frame after the pause. One
    // exactly at the range's end is outside it and survives.
    if ((holds<events::CaretMove>(e) || holds<events::ScrollGesture>(e)) && in_any(*frame, ranges)) continue;
    return event_with_frame(e, remap_frame(*frame, ranges));
  }
  return std::nullopt;
}

// The span is taken by value, so consuming it here leaves the caller's own view untouched.
std::vector<MetadataEvent> remap_paused_events(std::span<const MetadataEvent> events,
                                               std::span<const PauseRange> ranges) {
  std::vector<MetadataEvent> out;
  out.reserve(events.size());
  while (auto e = remap_next_event(events, ranges)) out.push_back(std::move(*e));
  return out;
}

}  // namespace tapeloom

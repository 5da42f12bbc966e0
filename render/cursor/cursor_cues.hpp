#pragma once
// The per-frame lookups of the cursor's style cues and click ripples, on
// output frame numbers.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tapeloom {

// One per action record, in event order.
struct CursorStyleCue {
  std::uint64_t frame = 0;
  std::string action;                      // the record's verb ("click", "type", ...)
  std::optional<std::string> cursor_style;  // the script's explicit style
};

// A click ripple starting at `frame`; x, y are fractions of the captured frame.
struct ClickRipple {
  std::uint64_t frame = 0;
  double x = 0;
  double y = 0;
};

struct ActiveRipple {
  double progress = 0;  // 0 at the ripple's first frame, towards 1 at its end
  double x = 0;
  double y = 0;
  bool operator==(const ActiveRipple&) const = default;
};

// Cursor style values: indexes into the cursor sprites.
enum CursorStyleIndex : std::uint8_t {
  kCursorDefault = 0, kCursorTyping, kCursorPointer, kCursorDrag, kCursorPan, kCursorMove, kCursorFill,
  kCursorOpenHand,
};

// The style of the latest cue at most 3 frames ahead of `f`: 1 (typing) for
// cursor_style "text" or a "fill"/"type" action, 2 (pointer) for cursor_style
// "pointer", else 0.
std::uint8_t cursor_style_at(std::span<const CursorStyleCue> cues, std::uint64_t f);

// The ripples under way at `f`, in list order; `duration` in frames.
void active_click_ripples(std::span<const ClickRipple> ripples, std::uint64_t f, std::uint32_t duration,
                          std::vector<ActiveRipple>& out);

}  // namespace tapeloom

/*
 * Answers both lookups by scanning the whole list for each frame. Neither needs sorted input or
 * keeps state between calls.
 */
#include "render/cursor/cursor_cues.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace tapeloom {

std::uint8_t cursor_style_at(std::span<const CursorStyleCue> cues, std::uint64_t f) {
  const CursorStyleCue* best = nullptr;
  for (const CursorStyleCue& c : cues) {
    std::uint64_t lead = c.frame >= 3 ? c.frame - 3 : 0;
    // A cue at frame 10 applies from frame 7; on equal frames the later entry wins.
    if (lead <= f && (!best || c.frame >= best->frame)) best = &c;
  }
  if (!best) return kCursorDefault;
  if (best->cursor_style == "text") return kCursorTyping;
  if (best->cursor_style == "pointer") return kCursorPointer;
  // Any other explicit style also ends up here, judged by its action.
  auto is = [&](std::string_view word) {
    return std::equal(best->action.begin(), best->action.end(), word.begin(), word.end(),
                      [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) == b; });
  };
  return is("fill") || is("type") ? kCursorTyping : kCursorDefault;
}

void active_click_ripples(std::span<const ClickRipple> ripples, std::uint64_t f, std::uint32_t duration,
                          std::vector<ActiveRipple>& out) {
  out.clear();
  for (const ClickRipple& r : ripples) {
    // Testing r.frame > f first keeps the unsigned subtraction from wrapping; a zero duration
    // skips every ripple before the division.
    if (r.frame > f || f - r.frame >= duration) continue;
    out.push_back({static_cast<double>(f - r.frame) / duration, r.x, r.y});
  }
}

}  // namespace tapeloom

#pragma once
// Keystroke badges: the key combinations the script pressed, shown as rows of
// key caps near the bottom of the frame, centred, fading out. At most three
// combinations show at once, the newest at the bottom; a fading badge keeps
// its row so that the rows below it do not jump.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/keyboard_config.hpp"
#include "core/metadata_event.hpp"
#include "render/draw/canvas.hpp"
#include "render/draw/font.hpp"
#include "render/keys/key_cap.hpp"

namespace tapeloom {

// One key combination: its frame and one text per key cap, shown as recorded.
using KeyCombo = events::KeyCombo;

// Every key combination of the session, in record order.
std::vector<KeyCombo> key_combos(std::span<const MetadataEvent> events);

// The session's keystroke track: the combinations and how long each shows.
struct KeystrokeTrack {
  bool enabled = true;
  std::uint32_t fade = 45;  // frames
  std::vector<KeyCombo> combos;
};
KeystrokeTrack build_keystroke_track(std::span<const MetadataEvent> events, const KeyboardConfig& config);

// One key combination on screen at one frame. `keys` points into the
// session's key combinations, which outlive the frame.
struct KeystrokeBadge {
  std::span<const std::string> keys;
  double age = 0.0;  // (frame - press frame) / fade: 0 when pressed, towards 1 as it fades
};

// The badges of one frame, oldest first; no allocation.
struct ActiveKeystrokes {
  static constexpr std::size_t kMaxBadges = 3;
  std::array<KeystrokeBadge, kMaxBadges> slots{};
  std::size_t count = 0;
  std::span<const KeystrokeBadge> badges() const { return {slots.data(), count}; }
};

// The combinations pressed at most `fade` frames before f (and not after
// it), the last three of them in list order. A fade of 0 shows nothing.
ActiveKeystrokes active_keystrokes(std::span<const KeyCombo> combos, std::uint64_t f, std::uint32_t fade);

// The badges of frame f; none when the keyboard is disabled.
ActiveKeystrokes keystrokes_at(const KeystrokeTrack& track, std::uint64_t f);

// Largest badge scale drawn; larger configured scales are clamped to it.
inline constexpr double kMaxKeyboardScale = 20.0;

// Draws the badges in place: cap sizes follow the configured scale (0,
// negative or NaN draws nothing), cap colours the configured theme or, for
// `auto`, the brightness of the canvas's bottom band. `font` and `caps` are
// the session's: the parsed font with its glyph cache and the cap painter
// with its corner tables, so that repeated badges cost little and allocate
// nothing.
void draw_keyboard_overlay(Canvas& canvas, std::span<const KeystrokeBadge> badges, const KeyboardConfig& config,
                           Font& font, KeyCapPainter& caps);

// Whether the bottom band the badges occupy at scale `s` is bright enough
// for dark caps: the mean relative luminance of every 4th row and column of
// its middle half is above 0.55.
bool badges_want_dark_caps(const Canvas& canvas, double s);

}  // namespace tapeloom

/*
 * Turns recorded key combinations into fading rows of key caps on a frame. The metadata events are
 * filtered into a track, the track and a frame number give up to three badges with their ages, and
 * the drawing step lays those out from the bottom of the canvas upwards. Badges borrow their key
 * texts from the track's combinations, so the track must stay alive and unmodified until drawing
 * is done. Positions are computed in double and cut to whole pixels only when a cap or text is
 * placed.
 */
#include "render/keys/keyboard.hpp"

#include <algorithm>
#include <cmath>

#include "core/numeric.hpp"
#include "render/keys/key_cap.hpp"

namespace tapeloom {
namespace {

// Cap colours before fading.
struct CapColours {
  std::uint32_t fill, text, rim, shadow;
};
constexpr CapColours kDarkCaps{rgba_word(20, 22, 28, 190), rgba_word(255, 255, 255, 255), rgba_word(255, 255, 255, 25),
                               rgba_word(0, 0, 0, 45)};
constexpr CapColours kLightCaps{rgba_word(255, 255, 255, 210), rgba_word(20, 22, 28, 240), rgba_word(0, 0, 0, 20),
                                rgba_word(0, 0, 0, 30)};

// Sizes at scale 1, in pixels.
constexpr double kFontSize = 18, kCapHeight = 32, kCapGap = 6, kRowGap = 8, kBottomMargin = 40, kTextInset = 12,
                 kCapRadius = 6, kShadowDrop = 1.5;
// Three rows, their gaps and the bottom margin: the band the auto theme reads.
constexpr double kBandHeight = 3 * kCapHeight + 2 * kRowGap + kBottomMargin;

// Scales only the top byte, the alpha, and keeps the other three: alpha 45 at a = 0.5 gives 22.5,
// which rounds to 23.
std::uint32_t faded(std::uint32_t colour, double a) {
  const double alpha = std::min(std::round(alpha_of(colour) * a), 255.0);
  return (colour & 0xffffff) | std::uint32_t{saturate_cast<std::uint8_t>(alpha)} << 24;
}

std::int32_t trunc_i32(double v) { return saturate_cast<std::int32_t>(v); }
std::uint32_t trunc_u32(double v) { return saturate_cast<std::uint32_t>(v); }

}  // namespace

std::vector<KeyCombo> key_combos(std::span<const MetadataEvent> events) {
  std::vector<KeyCombo> combos;
  for (const MetadataEvent& e : events)
    if (const auto* k = std::get_if<events::KeyCombo>(&e)) combos.push_back(*k);
  return combos;
}

KeystrokeTrack build_keystroke_track(std::span<const MetadataEvent> events, const KeyboardConfig& config) {
  return {config.enabled, config.fade_duration_frames, key_combos(events)};
}

ActiveKeystrokes keystrokes_at(const KeystrokeTrack& track, std::uint64_t f) {
  return track.enabled ? active_keystrokes(track.combos, f, track.fade) : ActiveKeystrokes{};
}

ActiveKeystrokes active_keystrokes(std::span<const KeyCombo> combos, std::uint64_t f, std::uint32_t fade) {
  ActiveKeystrokes out;
  if (fade == 0) return out;
  for (const KeyCombo& c : combos) {
    // The first test also guards the unsigned subtraction, which would wrap for a later press.
    // With a fade of 45, a press at frame 100 shows on frames 100 to 144.
    if (c.frame > f || f - c.frame >= fade) continue;
    // When full, the slots move down by one and the first is dropped, so the last three matches in
    // list order remain, whatever their frames.
    if (out.count == ActiveKeystrokes::kMaxBadges) {
      std::move(out.slots.begin() + 1, out.slots.end(), out.slots.begin());
      --out.count;
    }
    out.slots[out.count++] = {c.keys, static_cast<double>(f - c.frame) / fade};
  }
  return out;
}

bool badges_want_dark_caps(const Canvas& canvas, double s) {
  const std::uint32_t W = canvas.width, H = canvas.height;
  const auto top = saturate_cast<std::uint32_t>(std::max(0.0, H - kBandHeight * s));
  // Luminance in units of 1 / (255 * 10000): 2126 R + 7152 G + 722 B, summed
  // exactly; the mean is bright above 0.55 of 255 * 10000.
  std::uint64_t sum = 0, samples = 0;
  // The middle half, in 64 bits so that 3 * W cannot overflow: a width of 1920 samples columns 480
  // up to 1440. A width of 1 gives no samples, hence light caps.
  const std::uint64_t left = W / 4, right = 3 * std::uint64_t{W} / 4;
  for (std::uint64_t y = top; y < H; y += 4) {
    const std::uint8_t* row = canvas.row(static_cast<std::uint32_t>(y));
    for (std::uint64_t x = left; x < right; x += 4) {
      const std::uint8_t* p = row + std::size_t{x} * 4;
      sum += 2126u * p[0] + 7152u * p[1] + 722u * p[2];
      ++samples;
    }
  }
  return samples != 0 && sum > 1'402'500 * samples;
}

void draw_keyboard_overlay(Canvas& canvas, std::span<const KeystrokeBadge> badges, const KeyboardConfig& config,
                           Font& font, KeyCapPainter& caps) {
  // A scale that is not a positive number draws nothing; a huge one would
  // make caps far larger than any canvas, so it is capped.
  if (badges.empty() || canvas.empty() || !(config.scale > 0)) return;
  const double s = std::min(config.scale, kMaxKeyboardScale);
  // The automatic theme samples the canvas before any cap is drawn, so the badges cannot influence
  // their own colours.
  const bool dark = config.theme == KeyboardTheme::dark ||
                    (config.theme == KeyboardTheme::automatic && badges_want_dark_caps(canvas, s));
  const CapColours& colours = dark ? kDarkCaps : kLightCaps;

  const double W = canvas.width, H = canvas.height;
  const auto text_size = static_cast<float>(kFontSize * s);
  const double n = static_cast<double>(badges.size());
  // Stacks the rows upwards from the margin: at scale 1, height 1080 and three badges, rows start
  // at 928, 968 and 1008, and the last ends at 1040.
  const double first_row = H - kBottomMargin * s - ((n - 1) * kRowGap * s + n * kCapHeight * s);
  const std::int64_t cap_h = trunc_u32(kCapHeight * s), radius = trunc_u32(kCapRadius * s), border = trunc_u32(s);
  // The fill's corner shrinks by the unrounded border, so the curves stay nested: 6 - 1 = 5 at
  // scale 1.
  const std::uint32_t inner_radius = kCapRadius * s > s ? trunc_u32(kCapRadius * s - s) : 0;
  const std::int32_t drop = trunc_i32(kShadowDrop * s);

  for (std::size_t i = 0; i < badges.size(); ++i) {
    const KeystrokeBadge& badge = badges[i];
    const double a = 1.0 - badge.age;
    if (a < 0.01 || badge.keys.empty()) continue;  // keeps its row empty
    const CapColours c{faded(colours.fill, a), faded(colours.text, a), faded(colours.rim, a), faded(colours.shadow, a)};
    const double yi = first_row + static_cast<double>(i) * (kCapHeight + kRowGap) * s;

    // The empty check above keeps size() - 1 from wrapping. Two texts 10 pixels wide total 6 + 2 *
    // 34 = 74 at scale 1, so on a 1920 canvas the row starts at 923.
    double total = static_cast<double>(badge.keys.size() - 1) * kCapGap * s;
    for (const std::string& key : badge.keys) total += font.measure_text(key, text_size) + 2 * kTextInset * s;
    double x = (W - total) / 2;
    const std::int32_t Y = trunc_i32(yi);
    const std::int32_t ty = trunc_i32(yi + (kCapHeight - kFontSize) * s / 2);
    for (const std::string& key : badge.keys) {
      const double text_w = font.measure_text(key, text_size);
      const double wk = text_w + 2 * kTextInset * s;
      const std::int32_t xi = trunc_i32(x);
      const std::int64_t w = trunc_u32(wk);
      // Signed insets: a cap narrower than its two borders has no fill.
      const CapLayer shadow{xi, saturate_cast<std::int32_t>(double(Y) + drop), static_cast<std::uint32_t>(w),
                            static_cast<std::uint32_t>(cap_h), static_cast<std::uint32_t>(radius)};
      const CapLayer rim{xi, Y, static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(cap_h),
                         static_cast<std::uint32_t>(radius)};
      const CapLayer fill{saturate_cast<std::int32_t>(double(xi) + border), saturate_cast<std::int32_t>(double(Y) + border),
                          static_cast<std::uint32_t>(std::max<std::int64_t>(w - 2 * border, 0)),
                          static_cast<std::uint32_t>(std::max<std::int64_t>(cap_h - 2 * border, 0)), inner_radius};
      // Colours and layers are listed in the same order, shadow, rim, fill; the text follows so
      // that it lies on top of the cap.
      caps.paint(canvas, {c.shadow, c.rim, c.fill}, {shadow, rim, fill});
      font.draw_text(canvas, key, text_size, trunc_i32(x + (wk - text_w) / 2), ty, c.text);
      // Advancing the unrounded x keeps truncation errors from adding up along the row.
      x += wk + kCapGap * s;
    }
  }
}

}  // namespace tapeloom

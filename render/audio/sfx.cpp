/*
 * Places sound effects on the timeline from two sources, the manifest's entries per kind of action
 * and the explicit sfx records. One-shot sounds become clips varied in level and pitch by their
 * position in a group, while typing and scrolling become looped segments cut at the picture's end.
 * Clips are not cut here. A separate check looks for sfx records that run too far past the end.
 * Nothing is kept between calls, so the same events give the same cues.
 */
#include "render/audio/sfx.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/numeric.hpp"
#include "render/audio/audio_time.hpp"
#include "render/audio/unicode_props.hpp"

namespace tapeloom {
namespace {

constexpr std::uint64_t kTypeMsPerChar = 65;
constexpr std::uint64_t kTypeFadeOutMs = 120;
constexpr std::uint64_t kScrollFadeOutMs = 150;
constexpr std::uint64_t kScrollBurstGapMs = 250;  // a longer pause starts a new burst
// Gives a lone scroll gesture, whose burst would otherwise last 0 ms, something to be heard.
constexpr std::uint64_t kScrollMinMs = 200;
constexpr std::uint64_t kOverrunToleranceMs = 250;

// When several entries name the same verb the first one wins. The pointer refers into the caller's
// entries.
const SfxManifestEntry* entry_for(std::span<const SfxManifestEntry> entries, std::string_view verb) {
  auto it = std::find_if(entries.begin(), entries.end(), [&](const SfxManifestEntry& e) { return e.verb == verb; });
  return it == entries.end() ? nullptr : &*it;
}

// Typing without text makes no sound, as its length comes from the number of characters.
bool is_typing(const events::Action& a) {
  return (a.action == "type" || a.action == "fill") && a.value && !a.value->empty();
}

// One played sound: level and pitch varied by point `n` of its group.
AudioClip varied_clip(const std::string& path, std::uint64_t delay_ms, std::uint64_t duration_ms, float volume,
                      float variation_pitch, float variation_gain, std::uint64_t n) {
  auto [x, y] = r2_point(n);
  // Each coordinate in 0 to 1 is stretched to -1 to 1 and scaled by its variation. With
  // variation_gain 2 and y 0.75 the level rises by 1 dB; with variation_pitch 0.1 and x 0.25 the
  // pitch is 0.95. Point 0 is (0.5, 0.5), so the first sound of a group plays unvaried.
  double gain = volume_db(volume);
  if (variation_gain != 0.0f) gain += (2.0 * y - 1.0) * variation_gain;
  double pitch = variation_pitch != 0.0f ? 1.0 + (2.0 * x - 1.0) * variation_pitch : 1.0;
  return {.path = path, .delay_ms = delay_ms, .duration_ms = duration_ms, .gain_db = narrow_to_f32(gain),
          .pitch = narrow_to_f32(pitch)};
}

MusicSegment looped_segment(const SfxManifestEntry& e, std::uint64_t start_ms, std::uint64_t len_ms,
                            std::uint64_t fade_out_ms) {
  return {.path = e.path, .envelope = {{0, e.volume}}, .start_ms = start_ms, .len_ms = len_ms, .offset_ms = 0,
          .fade_in_ms = 0, .fade_out_ms = std::min(len_ms, fade_out_ms), .looped = true};
}

}  // namespace

std::vector<SfxManifestEntry> sfx_manifest_entries(std::span<const MetadataEvent> events) {
  for (const MetadataEvent& e : events)
    if (const auto* m = std::get_if<events::SfxManifest>(&e)) return m->entries;
  return {};
}

// The events matched for each verb have to stay in step with build_sfx_cues. A verb handled there
// but not here could leave has_audio false and its file unprobed. An unknown verb counts as
// silent.
bool has_sfx_actions(std::span<const SfxManifestEntry> entries, std::span<const MetadataEvent> events) {
  auto any = [&](auto&& pred) { return std::any_of(events.begin(), events.end(), pred); };
  auto action_is = [](const MetadataEvent& e, auto&& pred) {
    const auto* a = std::get_if<events::Action>(&e);
    return a && pred(*a);
  };
  for (const SfxManifestEntry& entry : entries) {
    const std::string& v = entry.verb;
    bool sounds = false;
    if (v == "key")
      sounds = any([&](const MetadataEvent& e) {
        return std::holds_alternative<events::KeyCombo>(e) ||
               action_is(e, [](const events::Action& a) { return a.action == "press"; });
      });
    else if (v == "type")
      sounds = any([&](const MetadataEvent& e) { return action_is(e, is_typing); });
    else if (v == "click")
      sounds = any([&](const MetadataEvent& e) {
        return action_is(e, [](const events::Action& a) { return a.action == "click"; });
      });
    else if (v == "scroll")
      sounds = any([](const MetadataEvent& e) { return std::holds_alternative<events::ScrollGesture>(e); });
    else if (v == "navigate")
      sounds = any([](const MetadataEvent& e) { return std::holds_alternative<events::Navigated>(e); });
    if (sounds) return true;
  }
  return false;
}

// Keeping only the fractional part holds both coordinates in 0 to 1. Point 1 is about (0.255,
// 0.070), from 1.255 and 1.070.
std::pair<double, double> r2_point(std::uint64_t n) {
  constexpr double kInvPlastic = 0.7548776662466928;     // 1 / p
  constexpr double kInvPlasticSq = 0.5698402909980533;   // 1 / p²
  auto frac = [](double z) { return z - std::floor(z); };
  double k = static_cast<double>(n);
  return {frac(0.5 + k * kInvPlastic), frac(0.5 + k * kInvPlasticSq)};
}

float volume_db(float volume) {
  // Full volume 1 gives 0 dB and 0.5 about -6 dB. Zero, negative and NaN volumes fail the test and
  // get the floor, so the logarithm never sees them.
  if (volume > 0.0f) return narrow_to_f32(20.0 * std::log10(static_cast<double>(volume)));
  return -100.0f;
}

SfxCues build_sfx_cues(std::span<const MetadataEvent> events, std::span<const SfxManifestEntry> entries,
                       std::uint64_t video_ms, std::uint32_t fps) {
  const std::uint32_t rate = fps == 0 ? 1 : fps;
  auto ms = [rate](std::uint64_t frame) { return ms_for_frame(frame, rate); };
  SfxCues out;

  // The variation index restarts at 0 for each entry, so adding clicks does not change how the key
  // sounds vary.
  auto one_shots = [&](const SfxManifestEntry& e, std::span<const std::uint64_t> frames) {
    for (std::size_t n = 0; n < frames.size(); ++n)
      out.clips.push_back(varied_clip(e.path, ms(frames[n]), e.duration_ms, e.volume, e.variation_pitch,
                                      e.variation_gain, n));
  };
  std::vector<std::uint64_t> frames;
  if (const auto* e = entry_for(entries, "click")) {
    frames.clear();
    for (const MetadataEvent& ev : events)
      if (const auto* a = std::get_if<events::Action>(&ev); a && a->action == "click") frames.push_back(a->frame);
    one_shots(*e, frames);
  }
  if (const auto* e = entry_for(entries, "navigate")) {
    frames.clear();
    for (const MetadataEvent& ev : events)
      if (const auto* n = std::get_if<events::Navigated>(&ev)) frames.push_back(n->frame);
    one_shots(*e, frames);
  }
  if (const auto* e = entry_for(entries, "key")) {
    frames.clear();
    for (const MetadataEvent& ev : events) {
      if (const auto* k = std::get_if<events::KeyCombo>(&ev)) frames.push_back(k->frame);
      if (const auto* a = std::get_if<events::Action>(&ev); a && a->action == "press") frames.push_back(a->frame);
    }
    // A key combination and a press on the same frame sound once. Sorting is needed for unique to
    // find them, and it also puts the two kinds in time order before they are numbered.
    std::sort(frames.begin(), frames.end());
    frames.erase(std::unique(frames.begin(), frames.end()), frames.end());
    one_shots(*e, frames);
  }
  if (const auto* e = entry_for(entries, "type")) {
    std::uint64_t per_char = e->type_ms_per_char.value_or(kTypeMsPerChar);
    for (const MetadataEvent& ev : events) {
      const auto* a = std::get_if<events::Action>(&ev);
      if (!a || !is_typing(*a)) continue;
      std::uint64_t start = ms(a->frame);
      // Twenty characters at 65 ms make 1300 ms, cut to 1000 when only that much picture is left.
      // Typing that starts at or after the end is left with 0 and adds no segment.
      std::uint64_t len = std::min(mul_ms(scalar_count(*a->value), per_char), sub_ms(video_ms, start));
      if (len > 0) out.segments.push_back(looped_segment(*e, start, len, kTypeFadeOutMs));
    }
  }
  if (const auto* e = entry_for(entries, "scroll")) {
    std::vector<std::uint64_t> times;
    for (const MetadataEvent& ev : events)
      if (const auto* s = std::get_if<events::ScrollGesture>(&ev)) times.push_back(ms(s->frame));
    // The burst search below subtracts neighbouring times, which would wrap if they were out of
    // order.
    std::sort(times.begin(), times.end());
    // Gestures at 0, 200, 400 and 900 make two bursts: one from 0 to 400, and one at 900 that is
    // stretched to 200 ms. The next burst starts after the last gesture taken, so each gesture
    // belongs to exactly one.
    for (std::size_t i = 0; i < times.size();) {
      std::size_t j = i;
      while (j + 1 < times.size() && times[j + 1] - times[j] <= kScrollBurstGapMs) ++j;
      std::uint64_t start = times[i];
      std::uint64_t len = std::max(times[j] - start, kScrollMinMs);
      // The test comes before the subtraction, which would wrap for a burst starting past the end.
      if (start < video_ms)
        out.segments.push_back(looped_segment(*e, start, std::min(len, video_ms - start), kScrollFadeOutMs));
      i = j + 1;
    }
  }
  // One count runs through all sfx records, whatever file they play.
  std::uint64_t n = 0;
  for (const MetadataEvent& ev : events)
    if (const auto* s = std::get_if<events::Sfx>(&ev))
      out.clips.push_back(
          varied_clip(s->path, ms(s->frame), s->duration_ms, s->volume, s->variation_pitch, s->variation_gain, n++));
  return out;
}

std::vector<std::string> sfx_overrun_warnings(std::span<const MetadataEvent> events, std::uint64_t video_ms,
                                              std::uint32_t fps) {
  const std::uint32_t rate = fps == 0 ? 1 : fps;
  std::vector<std::string> out;
  for (const MetadataEvent& ev : events) {
    const auto* s = std::get_if<events::Sfx>(&ev);
    if (!s) continue;
    // Exactly, then held at the largest count: an end beyond 64 bits must not
    // read as that largest count less the picture's length.
    unsigned __int128 end = static_cast<unsigned __int128>(s->frame) * 1000 / rate + s->duration_ms;
    std::uint64_t overrun = end <= video_ms ? 0 : end - video_ms > kMaxMs ? kMaxMs
                                                                           : static_cast<std::uint64_t>(end - video_ms);
    // At 30 fps a sound on frame 300 lasting 1500 ms ends at 11500. Over a picture of 11000 ms it
    // runs 500 past the end and is warned about; an overrun of exactly 250 is not.
    if (overrun > kOverrunToleranceMs)
      out.push_back("sfx '" + s->path + "' extends " + std::to_string(overrun) + " ms past the end of the video (" +
                    std::to_string(video_ms) +
                    " ms) and will be cut off — leave more time before the recording ends (e.g. a longer wait)");
  }
  return out;
}

}  // namespace tapeloom

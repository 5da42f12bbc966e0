/*
 * Turns the recorded events into a mix plan in two passes, one on each side of the encoding. The
 * first pass gathers lines, cues and sound effects and decides whether anything can be heard. The
 * second needs the encoded frame count, because the picture's length bounds the segments and
 * clips. The probed lengths in sound_files have to be there before the second pass, which copies
 * them into the clips.
 */
#include "render/audio/audio_plan.hpp"

#include <algorithm>

#include "core/numeric.hpp"
#include "render/audio/sfx.hpp"

namespace tapeloom {

AudioInputs plan_audio_inputs(std::span<const MetadataEvent> events, std::uint32_t picture_fps) {
  AudioInputs in;
  in.fps = picture_fps == 0 ? 1 : picture_fps;
  in.lines = voiceover_lines(events);
  // Sorting has to come first: clips and labels are matched to lines by index, so a later sort
  // would pair them wrongly.
  sort_voiceover_lines(in.lines);
  in.voice_clips = voiceover_clips(in.lines, in.fps);
  in.labels = voiceover_labels(in.lines);
  in.intervals = voiceover_intervals(in.lines, in.fps);
  in.music = music_events_ms(events, in.fps);
  sort_music_cues(in.music);
  in.sfx_entries = sfx_manifest_entries(events);
  in.subtitles = subtitles_enabled(events);
  bool sfx_records = std::any_of(events.begin(), events.end(),
                                 [](const MetadataEvent& e) { return std::holds_alternative<events::Sfx>(e); });
  in.has_audio = !in.lines.empty() || !in.music.empty() || sfx_records || has_sfx_actions(in.sfx_entries, events);
  return in;
}

Result<AudioMixPlan> plan_audio_mix(const AudioInputs& in, std::span<const MetadataEvent> events,
                                    std::uint64_t frames) {
  AudioMixPlan plan;
  plan.video_ms = ms_for_frame(frames, in.fps);
  if (!in.voice_clips.empty())
    if (auto fit = check_voiceover_fit(in.voice_clips, plan.video_ms, in.labels); !fit) return fail(fit.error());
  plan.segments = music_segments(in.music, in.intervals, plan.video_ms, !in.lines.empty());
  plan.warnings = sfx_overrun_warnings(events, plan.video_ms, in.fps);
  SfxCues sfx = build_sfx_cues(events, in.sfx_entries, plan.video_ms, in.fps);
  plan.clips = in.voice_clips;
  plan.clips.insert(plan.clips.end(), sfx.clips.begin(), sfx.clips.end());
  plan.segments.insert(plan.segments.end(), sfx.segments.begin(), sfx.segments.end());
  // The mix ends with the picture, so a sound starting at its end or later
  // is silent either way; it is left out rather than handed to ffmpeg.
  std::erase_if(plan.clips, [&](const AudioClip& c) { return c.delay_ms >= plan.video_ms; });
  // A clip whose path was not probed keeps its source_seconds untouched instead of failing the
  // plan.
  for (AudioClip& c : plan.clips)
    if (auto it = in.sound_files.find(c.path); it != in.sound_files.end()) c.source_seconds = it->second.seconds;
  return plan;
}

}  // namespace tapeloom

/*
 * Turns music records into timed segments by walking the sorted cues with at most one current
 * track. A start, stop or the end of the picture closes the open segment, and a start or resume
 * opens the next one. At a switch the old segment runs on through the crossfade, so the two
 * overlap. When a segment closes, its level envelope is computed from the voice-over intervals
 * that touch it. The cues must be sorted by frame before the walk.
 */
#include "render/audio/music.hpp"

#include <algorithm>
#include <cmath>

#include "core/numeric.hpp"
#include "render/audio/audio_time.hpp"

namespace tapeloom {
namespace {

// The track playing (or paused) while the cues are walked.
struct Track {
  // Points into the caller's cues, so these must not move or go away during the walk.
  const MusicCue* cue = nullptr;  // its start cue
  float level = 0.0f;
  // Left alone by stop and resume, which is why the music comes back where it would have been
  // without the pause.
  std::uint64_t track_start_ms = 0;  // the moment its source position counts from
  bool paused = false;
  std::uint64_t seg_start_ms = 0;    // while playing: where the open segment starts
  std::uint64_t fade_in_ms = 0;      // and the fade-in it gets
};

// Closes the open segment at end_ms. One that would start at or after that moment, such as a track
// beginning past the end of the picture, is dropped, which also keeps the length from wrapping
// below 0.
void push_music_segment(std::vector<MusicSegment>& segments, const Track& t, std::uint64_t end_ms,
                        std::uint64_t fade_out_ms, std::span<const VoiceoverInterval> voiceover) {
  if (t.seg_start_ms >= end_ms) return;
  const MusicCue& c = *t.cue;
  std::uint64_t len = end_ms - t.seg_start_ms;
  std::vector<EnvelopePoint> envelope =
      c.duck_enabled ? duck_envelope(c.duck_ramp_ms, t.seg_start_ms, len, voiceover, t.level, c.duck_to)
                     : std::vector<EnvelopePoint>{{0, t.level}};
  // The source position is the time since the track started plus its own offset. A track started
  // at 2000 with offset 500 and resumed at 9000 continues at 7500; looped over a source of 3000
  // ms, that becomes 1500.
  std::uint64_t offset = add_ms(sub_ms(t.seg_start_ms, t.track_start_ms), c.start_offset_ms);
  // A duration of 0 must skip the remainder, which would divide by zero.
  if (c.looped && c.source_duration_ms > 0) offset %= c.source_duration_ms;
  segments.push_back({.path = c.path,
                      .envelope = std::move(envelope),
                      .start_ms = t.seg_start_ms,
                      .len_ms = len,
                      .offset_ms = offset,
                      .fade_in_ms = std::min(t.fade_in_ms, len),
                      .fade_out_ms = std::min(fade_out_ms, len),
                      .looped = c.looped});
}

}  // namespace

std::vector<MusicCue> music_events_ms(std::span<const MetadataEvent> events, std::uint32_t fps) {
  const std::uint32_t rate = fps == 0 ? 1 : fps;
  std::vector<MusicCue> cues;
  for (const MetadataEvent& e : events) {
    if (const auto* s = std::get_if<events::MusicStart>(&e)) {
      cues.push_back({.kind = MusicCueKind::start,
                      .frame = s->frame,
                      .time_ms = ms_for_frame(s->frame, rate),
                      .path = s->source_path,
                      .source_duration_ms = s->source_duration_ms,
                      .start_offset_ms = s->start_offset_ms,
                      .looped = s->loop,
                      .bpm = s->bpm,
                      .volume = s->volume,
                      .bed_volume = s->bed_volume,
                      .bed_volume_with_voiceover = s->bed_volume_with_voiceover,
                      .duck_enabled = s->duck_enabled,
                      .duck_to = s->duck_to,
                      .duck_ramp_ms = s->duck_ramp_ms,
                      .crossfade_ms = s->crossfade_ms});
    } else if (const auto* stop = std::get_if<events::MusicStop>(&e)) {
      cues.push_back({.kind = MusicCueKind::stop, .frame = stop->frame, .time_ms = ms_for_frame(stop->frame, rate),
                      .fade_ms = stop->fade_ms});
    } else if (const auto* resume = std::get_if<events::MusicResume>(&e)) {
      cues.push_back({.kind = MusicCueKind::resume, .frame = resume->frame,
                      .time_ms = ms_for_frame(resume->frame, rate), .fade_ms = resume->fade_ms});
    }
  }
  return cues;
}

void sort_music_cues(std::vector<MusicCue>& cues) {
  // Cues on the same frame keep their recorded order, so a stop followed by a start there is still
  // handled as a stop first.
  std::stable_sort(cues.begin(), cues.end(), [](const MusicCue& a, const MusicCue& b) { return a.frame < b.frame; });
}

std::vector<MusicSegment> music_segments(std::span<const MusicCue> cues, std::span<const VoiceoverInterval> voiceover,
                                         std::uint64_t video_ms, bool has_voiceover) {
  std::vector<MusicSegment> segments;
  std::optional<Track> track;
  for (const MusicCue& cue : cues) {
    switch (cue.kind) {
      case MusicCueKind::start: {
        float level = cue.volume ? *cue.volume : has_voiceover ? cue.bed_volume_with_voiceover : cue.bed_volume;
        std::uint64_t at = cue.time_ms;
        std::uint64_t crossfade = 0;
        if (track) {
          crossfade = cue.crossfade_ms;
          const MusicCue& current = *track->cue;
          // With 120 bpm a beat is 500 ms and a bar 2000. A cue at 4300 over a track started at
          // 1000 has 3300 elapsed, which rounds up to 4000, so the switch happens at 5000. A
          // crossfade of 1200 is 2.4 beats, rounded to 2, so it lasts 1000 ms.
          if (!track->paused && usable_bpm(current.bpm) && cue.bpm) {
            // Wait for the next bar of the playing track; the crossfade
            // lasts whole beats, at least one. Only the playing track's
            // tempo divides, so the new cue's merely has to be given.
            double beat = 60000.0 / *current.bpm;
            double bar = 4.0 * beat;
            double elapsed = static_cast<double>(sub_ms(cue.time_ms, track->track_start_ms));
            at = add_ms(track->track_start_ms, round_to<std::uint64_t>(std::ceil(elapsed / bar) * bar));
            double beats = std::max(std::round(static_cast<double>(cue.crossfade_ms) / beat), 1.0);
            crossfade = round_to<std::uint64_t>(beats * beat);
          }
          if (!track->paused)
            push_music_segment(segments, *track, std::min(video_ms, add_ms(at, crossfade)), crossfade, voiceover);
        }
        // The first track starts without a fade-in, as crossfade is still 0. After a paused track,
        // whose segment was closed by the stop, the new one still fades in over its own
        // crossfade_ms.
        track = Track{.cue = &cue, .level = level, .track_start_ms = at, .paused = false, .seg_start_ms = at,
                      .fade_in_ms = crossfade};
        break;
      }
      case MusicCueKind::stop:
        // The segment outlasts the stop by fade_ms so that the fade-out has music to work on. A
        // stop without a playing track does nothing.
        if (track && !track->paused) {
          push_music_segment(segments, *track, std::min(video_ms, add_ms(cue.time_ms, cue.fade_ms)), cue.fade_ms,
                             voiceover);
          track->paused = true;
        }
        break;
      case MusicCueKind::resume:
        if (track && track->paused) {
          track->paused = false;
          track->seg_start_ms = cue.time_ms;
          track->fade_in_ms = cue.fade_ms;
        }
        break;
    }
  }
  // A track still playing at the end is cut with the picture, without a fade-out.
  if (track && !track->paused) push_music_segment(segments, *track, video_ms, 0, voiceover);
  return segments;
}

std::vector<EnvelopePoint> duck_envelope(std::uint64_t ramp_ms, std::uint64_t start_ms, std::uint64_t len_ms,
                                         std::span<const VoiceoverInterval> voiceover, float level, float duck) {
  // Ducking only ever lowers the music. Written as a negation, the test also sends a NaN level to
  // the flat envelope.
  if (!(duck < level) || len_ms == 0) return {{0, level}};
  const std::uint64_t end_ms = add_ms(start_ms, len_ms);
  struct Span {
    std::uint64_t begin, end;  // relative to the segment
  };
  std::vector<Span> spans;
  for (const VoiceoverInterval& v : voiceover) {
    std::uint64_t v_end = add_ms(v.start_ms, v.duration_ms);
    if (start_ms < v_end && v.start_ms < end_ms)
      spans.push_back({sub_ms(v.start_ms, start_ms), std::min(end_ms, v_end) - start_ms});
  }
  if (spans.empty()) return {{0, level}};
  std::sort(spans.begin(), spans.end(),
            [](const Span& a, const Span& b) { return a.begin != b.begin ? a.begin < b.begin : a.end < b.end; });
  std::vector<Span> merged{spans.front()};
  // Lines closer than two ramps are joined, since the music could not rise fully before falling
  // again. With a ramp of 300, a line ending at 1000 joins one beginning at 1600 but not one at
  // 1601.
  const std::uint64_t gap = mul_ms(ramp_ms, 2);
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].begin <= add_ms(merged.back().end, gap))
      merged.back().end = std::max(merged.back().end, spans[i].end);
    else
      merged.push_back(spans[i]);
  }

  // Two points at one moment are a step: a ramp of 0 ms drops and rises at
  // once instead of sliding across the gap before and under the line. Only
  // at the segment's start, where nothing comes before, does the later point
  // replace the earlier.
  std::vector<EnvelopePoint> points{{0, level}};
  auto add = [&](std::uint64_t t, float l) {
    EnvelopePoint& last = points.back();
    if (last.time_ms == t && (t == 0 || last.level == l))
      last.level = l;
    else
      points.push_back({t, l});
  };
  // For level 0.5, duck 0.2, ramp 300 and a line from 1000 to 2000 in a segment of 5000, the
  // points are 0:0.5, 700:0.5, 1000:0.2, 2000:0.2, 2300:0.5 and 5000:0.5. A line starting sooner
  // than one ramp into the segment gets a shorter fall, and one starting at 0 begins ducked.
  for (const Span& s : merged) {
    add(sub_ms(s.begin, ramp_ms), level);
    add(s.begin, duck);
    add(s.end, duck);
    // A line that lasts to the segment's end keeps the music ducked to it.
    if (s.end < len_ms) add(std::min(len_ms, add_ms(s.end, ramp_ms)), level);
  }
  if (points.back().time_ms < len_ms) points.push_back({len_ms, level});
  return points;
}

}  // namespace tapeloom

/*
 * Pins down how music records become timed segments with volume envelopes. music_events_ms
 * converts records to cues in milliseconds, sort_music_cues orders them by frame, and
 * music_segments walks the cues to produce stretches of a track with offsets, fades and levels.
 * duck_envelope supplies the volume curve under voice-over and is tested both directly and through
 * music_segments. Most cases build cues with the small helpers and compare the outcome as plain
 * tables, so a change in timing shows up as a readable difference.
 */
#include "render/audio/music.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tapeloom {

// Has to stay outside the unnamed namespace: GoogleTest finds it by argument-dependent lookup in
// the namespace of EnvelopePoint, and that lookup does not reach into an unnamed namespace nested
// there.
void PrintTo(const EnvelopePoint& p, std::ostream* o) { *o << "(" << p.time_ms << " ms, " << p.level << ")"; }

namespace {

using Points = std::vector<EnvelopePoint>;

// The source length of 60 s exceeds the pictures these cues are used with, so a track does not run
// out unless a test shortens it. Volume stays unset, which leaves the level to the two bed
// volumes.
MusicCue start(std::uint64_t ms, const char* path, std::optional<double> bpm = std::nullopt,
               std::uint64_t crossfade_ms = 0) {
  return {.kind = MusicCueKind::start, .frame = ms, .time_ms = ms, .path = path, .source_duration_ms = 60000,
          .bpm = bpm, .bed_volume = 0.5f, .bed_volume_with_voiceover = 0.2f, .crossfade_ms = crossfade_ms};
}
MusicCue stop(std::uint64_t ms, std::uint64_t fade) {
  return {.kind = MusicCueKind::stop, .frame = ms, .time_ms = ms, .fade_ms = fade};
}
MusicCue resume(std::uint64_t ms, std::uint64_t fade) {
  return {.kind = MusicCueKind::resume, .frame = ms, .time_ms = ms, .fade_ms = fade};
}

// start, len, offset, fade in, fade out of each segment, and its path.
struct Seg {
  std::string path;
  std::uint64_t start, len, offset, fade_in, fade_out;
  bool operator==(const Seg&) const = default;
};
// Lets GoogleTest print a failed comparison as text instead of raw bytes.
std::ostream& operator<<(std::ostream& o, const Seg& s) {
  return o << s.path << " @" << s.start << " len " << s.len << " off " << s.offset << " in " << s.fade_in << " out "
           << s.fade_out;
}
// Leaves out the envelope and the loop flag, so comparisons made through it say nothing about
// those two.
std::vector<Seg> shape(const std::vector<MusicSegment>& segments) {
  std::vector<Seg> out;
  for (const auto& s : segments) out.push_back({s.path, s.start_ms, s.len_ms, s.offset_ms, s.fade_in_ms, s.fade_out_ms});
  return out;
}

// A tempo on both tracks delays a switch to the next bar of the playing one. At 120 bpm a beat is
// 500 ms and a bar of four beats 2000 ms, so a track begun at 1000 ms has a bar at 11000 ms, the
// first at or after the cue at 10000 ms. The 700 ms crossfade is rounded to one beat, 500 ms, and
// the old track ends at 11500 ms, a length of 10500. If either tempo is absent, the switch happens
// at 10000 ms with the full 700 ms.
TEST(MusicSegments, CuesBecomeSegments) {
  struct Case {
    const char* name;
    std::vector<MusicCue> cues;
    std::uint64_t video_ms;
    // The expected length includes the fade-out: a stop at 5000 ms with a 1000 ms fade gives 6000.
    // Where the picture ends first, the fade is moved earlier or shortened to fit: a stop at 9500
    // ms in a 10000 ms picture fades from 9000 ms.
    std::vector<Seg> segments;
  } cases[] = {
      {"no cue", {}, 10000, {}},
      {"stop and resume before any start are ignored", {stop(100, 50), resume(200, 50)}, 10000, {}},
      {"one track plays to the end", {start(1000, "a")}, 10000, {{"a", 1000, 9000, 0, 0, 0}}},
      {"switch waits for the next bar and crossfades whole beats",
       {start(1000, "a", 120.0), start(10000, "b", 120.0, 700)},
       20000,
       {{"a", 1000, 10500, 0, 0, 500}, {"b", 11000, 9000, 0, 500, 0}}},
      {"switch without a tempo on the new track happens at once",
       {start(1000, "a", 120.0), start(10000, "b", std::nullopt, 700)},
       20000,
       {{"a", 1000, 9700, 0, 0, 700}, {"b", 10000, 10000, 0, 700, 0}}},
      {"switch without a tempo on the playing track happens at once",
       {start(1000, "a"), start(10000, "b", 120.0, 700)},
       20000,
       {{"a", 1000, 9700, 0, 0, 700}, {"b", 10000, 10000, 0, 700, 0}}},
      {"a short crossfade becomes one beat",
       {start(0, "a", 120.0), start(4000, "b", 90.0, 100)},
       10000,
       {{"a", 0, 4500, 0, 0, 500}, {"b", 4000, 6000, 0, 500, 0}}},
      {"stop fades, resume keeps the source clock running",
       {start(0, "a"), stop(5000, 1000), resume(8000, 200)},
       12000,
       {{"a", 0, 6000, 0, 0, 1000}, {"a", 8000, 4000, 8000, 200, 0}}},
      {"a fade past the picture's end starts before the stop",
       {start(0, "a"), stop(9500, 1000)},
       10000,
       {{"a", 0, 10000, 0, 0, 1000}}},
      {"a segment shorter than its fade fades over its whole length",
       {start(9800, "a"), stop(9900, 1000)},
       10000,
       {{"a", 9800, 200, 0, 0, 200}}},
      {"a paused track is replaced without a segment",
       {start(0, "a"), stop(1000, 0), start(3000, "b", 120.0, 400)},
       5000,
       {{"a", 0, 1000, 0, 0, 0}, {"b", 3000, 2000, 0, 400, 0}}},
      {"segments at or after the end are dropped", {start(0, "a"), start(10000, "b")}, 10000,
       {{"a", 0, 10000, 0, 0, 0}}},
      {"a second stop and a resume while playing do nothing",
       {start(0, "a"), resume(500, 100), stop(1000, 0), stop(2000, 0)},
       5000,
       {{"a", 0, 1000, 0, 0, 0}}},
  };
  // Without voice-over intervals and with the voice-over flag off, ducking plays no part in these
  // cases.
  for (const Case& c : cases)
    EXPECT_EQ(shape(music_segments(c.cues, {}, c.video_ms, false)), c.segments) << c.name;
}

TEST(MusicSegments, OffsetsLevelsAndLooping) {
  MusicCue looped = start(0, "a");
  looped.looped = true;
  looped.source_duration_ms = 3000;
  looped.start_offset_ms = 500;
  auto segments = music_segments(std::vector{looped, stop(2000, 0), resume(7000, 0)}, {}, 8000, false);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].offset_ms, 500u);
  // The source clock runs on through the pause and wraps at the source length: 7500 % 3000 = 1500
  // ms into the track.
  EXPECT_EQ(segments[1].offset_ms, (7000u + 500u) % 3000u);
  EXPECT_TRUE(segments[1].looped);

  MusicCue loud = start(0, "a");
  // A volume on the cue overrides both bed volumes; without one, the voice-over flag picks between
  // 0.5 and 0.2.
  for (auto [volume, has_voiceover, level] : {std::tuple{std::optional<float>{}, false, 0.5f},
                                              std::tuple{std::optional<float>{}, true, 0.2f},
                                              std::tuple{std::optional<float>{0.8f}, true, 0.8f}}) {
    loud.volume = volume;
    auto s = music_segments(std::span(&loud, 1), {}, 1000, has_voiceover);
    ASSERT_EQ(s.size(), 1u);
    EXPECT_EQ(s[0].envelope, (Points{{0, level}}));
  }
}

TEST(MusicSegments, UnusableTemposNeverSnapAndTinyOnesStayInsideThePicture) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // Zero would make a beat infinitely long, infinity would make it 0 ms, and a negative or NaN
  // tempo has no usable length. As the playing track's tempo, such values must act like no tempo
  // at all.
  for (double bpm : {0.0, -120.0, kNaN, kInf}) {
    MetadataEvent a = events::MusicStart{.frame = 30, .source_path = "a", .bpm = bpm};
    MetadataEvent b = events::MusicStart{.frame = 300, .source_path = "b", .bpm = 120.0, .crossfade_ms = 700};
    // The cues go through music_events_ms here instead of the helper, so the result holds for the
    // whole path from record to segment.
    std::vector<MusicCue> cues = music_events_ms(std::vector{a, b}, 30);
    EXPECT_EQ(shape(music_segments(cues, {}, 20000, false)),
              (std::vector<Seg>{{"a", 1000, 9700, 0, 0, 700}, {"b", 10000, 10000, 0, 700, 0}}))
        << bpm;
    // Only the playing track's tempo divides: a new cue that gives any tempo
    // still waits for the next bar of a playing track at 120 bpm (bar 2000
    // ms from 1000 ms: 11 000 ms, crossfade one beat).
    MetadataEvent playing = events::MusicStart{.frame = 30, .source_path = "a", .bpm = 120.0};
    MetadataEvent incoming = events::MusicStart{.frame = 300, .source_path = "b", .bpm = bpm, .crossfade_ms = 100};
    EXPECT_EQ(shape(music_segments(music_events_ms(std::vector{playing, incoming}, 30), {}, 20000, false)),
              (std::vector<Seg>{{"a", 1000, 10500, 0, 0, 500}, {"b", 11000, 9000, 0, 500, 0}}))
        << bpm;
  }
  // A bar of 1e-300 bpm lies beyond any picture: the old track plays on and
  // fades over its whole length, the new one never starts.
  auto tiny = music_segments(std::vector{start(1000, "a", 1e-300), start(10000, "b", 120.0, 700)}, {}, 20000, false);
  // The crossfade of one such beat is cut to what is left of the picture, 20000 - 1000 = 19000 ms.
  EXPECT_EQ(shape(tiny), (std::vector<Seg>{{"a", 1000, 19000, 0, 0, 19000}}));
  // The largest frame numbers saturate instead of wrapping.
  MetadataEvent late = events::MusicStart{.frame = std::numeric_limits<std::uint64_t>::max(), .source_path = "a"};
  // At 1 fps the frame would be multiplied by 1000, which does not fit in 64 bits. A wrapped value
  // could land inside the picture and play a track that should stay silent.
  auto cues = music_events_ms(std::span(&late, 1), 1);
  EXPECT_EQ(cues[0].time_ms, std::numeric_limits<std::uint64_t>::max());
  EXPECT_TRUE(music_segments(cues, {}, 20000, false).empty());
}

TEST(MusicEvents, RecordsInMillisecondsSortedByFrame) {
  std::vector<MetadataEvent> events{
      events::MusicStop{.frame = 90, .fade_ms = 400},
      events::Navigated{.frame = 10},
      events::MusicStart{.frame = 30, .source_path = "/m/a.mp3", .source_duration_ms = 9000, .start_offset_ms = 10,
                         .loop = true, .bpm = 100.0, .volume = 0.7f, .bed_volume = 0.3f,
                         .bed_volume_with_voiceover = 0.1f, .duck_enabled = true, .duck_to = 0.05f,
                         .duck_ramp_ms = 250, .crossfade_ms = 800},
      events::MusicResume{.frame = 90, .fade_ms = 100},
  };
  std::vector<MusicCue> cues = music_events_ms(events, 0);  // a rate of 0 counts as 1
  ASSERT_EQ(cues.size(), 3u);
  // The stop is still first because conversion keeps record order; the navigation record is
  // skipped. Sorting is a separate step.
  EXPECT_EQ(cues[0].time_ms, 90000u);
  sort_music_cues(cues);
  // Comparing the whole cue catches a field lost or swapped on the way from the record.
  EXPECT_EQ(cues[0], (MusicCue{.kind = MusicCueKind::start, .frame = 30, .time_ms = 30000, .path = "/m/a.mp3",
                               .source_duration_ms = 9000, .start_offset_ms = 10, .looped = true, .bpm = 100.0,
                               .volume = 0.7f, .bed_volume = 0.3f, .bed_volume_with_voiceover = 0.1f,
                               .duck_enabled = true, .duck_to = 0.05f, .duck_ramp_ms = 250, .crossfade_ms = 800}));
  EXPECT_EQ(cues[1].kind, MusicCueKind::stop);  // equal frames keep record order
  EXPECT_EQ(cues[2].kind, MusicCueKind::resume);
  EXPECT_EQ(music_events_ms(events, 30)[1].time_ms, 1000u);
}

// Points are relative to the segment's start, while voice-over intervals are given as start and
// length in picture time. The ramp down ends as the line begins, and the ramp up starts as it
// ends: a line from 2000 to 3000 ms with a 300 ms ramp gives points at 1700, 2000, 3000 and 3300.
TEST(DuckEnvelope, LowersTheMusicUnderVoiceOver) {
  using V = std::vector<VoiceoverInterval>;
  struct Case {
    const char* name;
    // Two ramps need 600 ms between lines. A gap of 500 ms is too short to come back up, so the
    // lines merge; with 700 ms the level is restored from 3300 to 3400 ms.
    std::uint64_t ramp, start, len;
    V voice;
    float level, duck;
    // With a ramp of 0 ms two points share one time, and their order gives the direction of the
    // step.
    Points points;
  } cases[] = {
      {"no voice-over", 300, 0, 10000, {}, 0.5f, 0.1f, {{0, 0.5f}}},
      {"duck not below the level", 300, 0, 10000, {{2000, 1000}}, 0.5f, 0.5f, {{0, 0.5f}}},
      {"empty segment", 300, 0, 0, {{0, 1000}}, 0.5f, 0.1f, {{0, 0.5f}}},
      {"voice-over outside the segment", 300, 5000, 1000, {{1000, 4000}, {6000, 10}}, 0.5f, 0.1f, {{0, 0.5f}}},
      {"one line",
       300, 0, 10000, {{2000, 1000}}, 0.5f, 0.1f,
       {{0, 0.5f}, {1700, 0.5f}, {2000, 0.1f}, {3000, 0.1f}, {3300, 0.5f}, {10000, 0.5f}}},
      {"lines 500 ms apart duck as one under a 300 ms ramp",
       300, 0, 10000, {{3500, 1000}, {2000, 1000}}, 0.5f, 0.1f,
       {{0, 0.5f}, {1700, 0.5f}, {2000, 0.1f}, {4500, 0.1f}, {4800, 0.5f}, {10000, 0.5f}}},
      {"lines 700 ms apart duck twice",
       300, 0, 10000, {{2000, 1000}, {3700, 1000}}, 0.5f, 0.1f,
       {{0, 0.5f}, {1700, 0.5f}, {2000, 0.1f}, {3000, 0.1f}, {3300, 0.5f}, {3400, 0.5f}, {3700, 0.1f},
        {4700, 0.1f}, {5000, 0.5f}, {10000, 0.5f}}},
      {"a line at the segment's start starts ducked",
       300, 1000, 5000, {{1000, 1000}}, 0.5f, 0.1f, {{0, 0.1f}, {1000, 0.1f}, {1300, 0.5f}, {5000, 0.5f}}},
      {"a line running past the segment's end stays ducked to it",
       300, 0, 3000, {{2000, 5000}}, 0.5f, 0.1f, {{0, 0.5f}, {1700, 0.5f}, {2000, 0.1f}, {3000, 0.1f}}},
      {"a line ending exactly at the segment's end stays ducked to it",
       300, 0, 3000, {{2000, 1000}}, 0.5f, 0.1f, {{0, 0.5f}, {1700, 0.5f}, {2000, 0.1f}, {3000, 0.1f}}},
      {"a ramp of 0 ms steps down and back up",
       0, 0, 10000, {{2000, 1000}}, 0.5f, 0.1f,
       {{0, 0.5f}, {2000, 0.5f}, {2000, 0.1f}, {3000, 0.1f}, {3000, 0.5f}, {10000, 0.5f}}},
      {"a ramp of 0 ms with a line at the start and one to the end",
       0, 0, 5000, {{0, 1000}, {4000, 1000}}, 0.5f, 0.1f,
       {{0, 0.1f}, {1000, 0.1f}, {1000, 0.5f}, {4000, 0.5f}, {4000, 0.1f}, {5000, 0.1f}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(duck_envelope(c.ramp, c.start, c.len, c.voice, c.level, c.duck), c.points) << c.name;
}

TEST(MusicSegments, DuckedSegmentsCarryTheirEnvelope) {
  MusicCue cue = start(1000, "a");
  cue.duck_enabled = true;
  cue.duck_to = 0.05f;
  cue.duck_ramp_ms = 200;
  std::vector<VoiceoverInterval> voice{{2000, 500}};
  auto s = music_segments(std::span(&cue, 1), voice, 5000, true);
  ASSERT_EQ(s.size(), 1u);
  // The segment starts at 1000 ms, so the line at 2000 to 2500 ms lies at 1000 to 1500 ms inside
  // it, with 200 ms ramps from 800 and to 1700. The undocked level is 0.2 because voice-over is
  // present, and the last point is the segment's length, 4000.
  EXPECT_EQ(s[0].envelope,
            (Points{{0, 0.2f}, {800, 0.2f}, {1000, 0.05f}, {1500, 0.05f}, {1700, 0.2f}, {4000, 0.2f}}));
}

}  // namespace
}  // namespace tapeloom

/*
 * Runs hand-built event lists through the two stages of audio planning. plan_audio_inputs turns
 * the events into voice clips, music cues, manifest entries and a flag for whether there is sound;
 * plan_audio_mix takes that result, the same events and a picture length in frames. The mix call
 * gets no frame rate of its own, so it relies on the one kept in the inputs, which must be planned
 * first. The expectations cover order, cutting at the end of the picture, warnings and refusal.
 */
#include "render/audio/audio_plan.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace tapeloom {
namespace {

MetadataEvent say(std::uint64_t frame, std::uint64_t duration_ms, const char* path = "/vo/a.wav") {
  return events::Say{.frame = frame, .index = 0, .text = "Hello.", .audio_path = path, .duration_ms = duration_ms};
}
MetadataEvent click(std::uint64_t frame) { return events::Action{.frame = frame, .action = "click", .selector = "b"}; }
MetadataEvent manifest(const char* verb) {
  return events::SfxManifest{.entries = {{.verb = verb, .path = "/sfx/x.wav", .duration_ms = 50}}};
}

// A lone music stop counts as audio although it starts no track, while a manifest counts just when
// an action in the list matches one of its entries.
TEST(AudioInputs, SoundIsPlannedOnlyWhenSomethingCanBeHeard) {
  struct Case {
    const char* name;
    std::vector<MetadataEvent> events;
    bool has_audio;
  } cases[] = {
      {"nothing", {}, false},
      {"voice-over settings alone", {events::VoiceoverMeta{.subtitles = true}}, false},
      {"a voice-over line", {say(0, 100)}, true},
      {"a music stop alone", {events::MusicStop{.frame = 3}}, true},
      {"an explicit sound", {events::Sfx{.frame = 3, .path = "/sfx/x.wav"}}, true},
      {"a manifest with a matching action", {manifest("click"), click(5)}, true},
      {"a manifest without one", {manifest("scroll"), click(5)}, false},
      {"a later manifest is ignored", {manifest("scroll"), manifest("click"), click(5)}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(plan_audio_inputs(c.events, 30).has_audio, c.has_audio) << c.name;
}

TEST(AudioInputs, LinesMusicAndManifestAtTheCaptureRate) {
  std::vector<MetadataEvent> events{say(60, 500, "/vo/b.wav"), say(15, 400, "/vo/a.wav"),
                                    events::MusicStart{.frame = 30, .source_path = "/m/a.mp3"},
                                    events::VoiceoverMeta{.subtitles = false}, manifest("click")};
  AudioInputs in = plan_audio_inputs(events, 0);
  // A rate of 0 is raised to 1, so turning frames into milliseconds cannot divide by zero.
  EXPECT_EQ(in.fps, 1u);
  in = plan_audio_inputs(events, 30);
  EXPECT_EQ(in.fps, 30u);
  ASSERT_EQ(in.voice_clips.size(), 2u);
  EXPECT_EQ(in.voice_clips[0].path, "/vo/a.wav");
  // The clips come out sorted by time although frame 60 is recorded first: frame 15 at 30 fps is
  // 15 * 1000 / 30 = 500 ms.
  EXPECT_EQ(in.voice_clips[0].delay_ms, 500u);
  EXPECT_EQ(in.intervals[1], (VoiceoverInterval{2000, 500}));
  EXPECT_EQ(in.labels[0], "#0 \"Hello.\"");
  ASSERT_EQ(in.music.size(), 1u);
  EXPECT_EQ(in.music[0].time_ms, 1000u);
  // The entry is kept even though no click occurs in these events.
  EXPECT_EQ(in.sfx_entries.size(), 1u);
  EXPECT_FALSE(in.subtitles);
}

TEST(AudioMixPlan, VoiceThenEffectsMusicThenLoopsCutAtThePicture) {
  std::vector<MetadataEvent> events{
      events::SfxManifest{.entries = {{.verb = "click", .path = "/sfx/click.wav", .duration_ms = 50},
                                      {.verb = "type", .path = "/sfx/type.wav", .duration_ms = 50}}},
      say(30, 1000),
      events::MusicStart{.frame = 0, .source_path = "/m/a.mp3", .bed_volume = 0.3f, .bed_volume_with_voiceover = 0.2f},
      click(45),
      events::Action{.frame = 60, .action = "type", .selector = "i", .value = "abc"},
      events::Sfx{.frame = 80, .path = "/sfx/late.wav", .duration_ms = 1000, .volume = 1.0f},
      events::Sfx{.frame = std::numeric_limits<std::uint64_t>::max(), .path = "/sfx/never.wav", .volume = 1.0f},
  };
  AudioInputs in = plan_audio_inputs(events, 30);
  auto plan = plan_audio_mix(in, events, 90);  // 3000 ms
  ASSERT_TRUE(plan) << plan.error().chain();
  EXPECT_EQ(plan->video_ms, 3000u);
  std::vector<std::string> clip_paths, segment_paths;
  for (const auto& c : plan->clips) clip_paths.push_back(c.path);
  for (const auto& s : plan->segments) segment_paths.push_back(s.path);
  // A sound starting after the end is never heard and is left out.
  EXPECT_EQ(clip_paths, (std::vector<std::string>{"/vo/a.wav", "/sfx/click.wav", "/sfx/late.wav"}));
  // Milliseconds are rounded down: 80 * 1000 / 30 = 2666.67 becomes 2666.
  EXPECT_EQ(plan->clips[2].delay_ms, 2666u);
  EXPECT_EQ(segment_paths, (std::vector<std::string>{"/m/a.mp3", "/sfx/type.wav"}));
  EXPECT_EQ(plan->segments[0].envelope, (std::vector<EnvelopePoint>{{0, 0.2f}}));  // with voice-over
  EXPECT_EQ(plan->segments[0].len_ms, 3000u);
  // Both explicit sounds overrun the picture: the late one ends at 2666 + 1000 = 3666 ms, the
  // other starts far beyond 3000 ms.
  EXPECT_EQ(plan->warnings.size(), 2u);

  // A picture shorter than the voice-over line refuses the mix.
  auto short_picture = plan_audio_mix(in, events, 45);
  // 45 frames are 1500 ms and the line starts at 1000 ms, which leaves 500 ms for its 1000 ms.
  ASSERT_FALSE(short_picture);
  EXPECT_EQ(short_picture.error().chain(),
            "voiceover #0 \"Hello.\" doesn't fit: needs 1000 ms but only 500 ms available before the end of the "
            "recording. Leave more time after this line (e.g. a longer wait).");
}

}  // namespace
}  // namespace tapeloom

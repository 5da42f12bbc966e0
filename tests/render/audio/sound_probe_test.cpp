#include "render/audio/sound_probe.hpp"

#include <gtest/gtest.h>

#include "render/audio/audio_plan.hpp"
#include "support/audio_probe.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

TEST(SoundProbe, ReadsWhetherAStreamIsAudioAndTheLength) {
  struct Case {
    const char* text;
    bool has_audio;
    std::optional<double> seconds;
  } cases[] = {
      {"codec_type=audio\nduration=1.500000\n", true, 1.5},
      {"codec_type=video\ncodec_type=audio\nduration=N/A\n", true, std::nullopt},
      {"codec_type=video\nduration=0.040000\n", false, 0.04},
      {"", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SoundProbeText p = parse_sound_probe(c.text);
    EXPECT_EQ(p.has_audio, c.has_audio) << c.text;
    EXPECT_EQ(p.seconds, c.seconds) << c.text;
  }
}

TEST(SoundProbe, ARefusalIsFfprobesLastLineWithoutThePath) {
  EXPECT_EQ(probe_failure_reason("[mp3 @ 0x1] Format mp3 detected only with low score of 1\n"
                                 "file:/tmp/a b.wav: Invalid data found when processing input\n"),
            "Invalid data found when processing input");
  EXPECT_EQ(probe_failure_reason("something odd\n"), "something odd");
  EXPECT_EQ(probe_failure_reason(" \n"), "ffprobe gave no reason");
}

TEST(SoundProbe, OnlyTheSoundsThatPlayAreLookedAt) {
  testing::TempDir dir;
  const std::string wav = (dir / "a.wav").string();
  testing::make_sound(wav, "sine=f=440", 0.25);
  // The manifest's "scroll" sound has nothing to sound for, so its missing
  // file is never looked at; a.wav, named four times, is kept once.
  std::vector<MetadataEvent> events{
      events::Say{.frame = 0, .index = 0, .text = "Hi.", .audio_path = wav, .duration_ms = 100},
      events::MusicStart{.frame = 0, .source_path = wav},
      events::Sfx{.frame = 3, .path = wav},
      events::SfxManifest{.entries = {{.verb = "click", .path = wav}, {.verb = "scroll", .path = "/gone.wav"}}},
      events::Action{.frame = 5, .action = "click", .selector = "b"},
  };
  AudioInputs in = plan_audio_inputs(events, 30);
  ASSERT_TRUE(probe_sound_files(in, events));
  ASSERT_EQ(in.sound_files.size(), 1u);
  ASSERT_TRUE(in.sound_files.at(wav).seconds);
  EXPECT_NEAR(*in.sound_files.at(wav).seconds, 0.25, 0.01);
}

}  // namespace
}  // namespace tapeloom

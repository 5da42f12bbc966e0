#include "render/audio/sound_probe.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "render/audio/audio_plan.hpp"
#include "support/audio_probe.hpp"
#include "support/open_file_limit.hpp"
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

TEST(SoundProbe, EveryFileOfManyIsProbedAndTheFirstThatFailsIsReported) {
  testing::TempDir dir;
  const std::string wav = (dir / "a.wav").string();
  testing::make_sound(wav, "sine=f=440", 0.25);
  const std::string bad = (dir / "bad.wav").string(), gone = (dir / "gone.wav").string();
  std::ofstream(bad) << "not a sound";
  // More files than are probed at once. A file ffprobe refuses takes longer
  // than a missing one, which fails before ffprobe starts.
  struct Case {
    int bad_at, gone_at;
    std::string reported;
  } cases[] = {{-1, -1, ""}, {9, 10, bad + "' cannot be read"}, {3, 2, gone + "' is missing"}};
  for (const Case& c : cases) {
    std::vector<MetadataEvent> events;
    for (int i = 0; i < 11; ++i) {
      std::string path = (dir / ("s" + std::to_string(i) + ".wav")).string();
      std::filesystem::copy_file(wav, path, std::filesystem::copy_options::overwrite_existing);
      if (i == c.bad_at) path = bad;
      if (i == c.gone_at) path = gone;
      events.push_back(events::Sfx{.frame = static_cast<std::uint64_t>(i), .path = path});
    }
    AudioInputs in = plan_audio_inputs(events, 30);
    const Status probed = probe_sound_files(in, events);
    if (c.reported.empty()) {
      ASSERT_TRUE(probed) << probed.error().chain();
      EXPECT_EQ(in.sound_files.size(), 11u);
    } else {
      ASSERT_FALSE(probed);
      EXPECT_NE(probed.error().chain().find(c.reported), std::string::npos) << probed.error().chain();
    }
  }
}

// The processes whose command line names `dir`; a zombie has none.
std::vector<std::string> running_from(const std::filesystem::path& dir) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    if (entry.path().filename().string().find_first_not_of("0123456789") != std::string::npos) continue;
    std::string cmdline = testing::read_file(entry.path() / "cmdline");
    std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
    if (cmdline.find(dir.string()) != std::string::npos) found.push_back(cmdline);
  }
  return found;
}

TEST(SoundProbe, AStuckOrKilledFfprobeIsNamedAndNotBlamedOnTheFile) {
  testing::TempDir dir;
  const std::string wav = (dir / "a.wav").string();
  testing::make_sound(wav, "sine=f=440", 0.25);
  // The stuck fake names its folder on its command line before and after its
  // exec, so it is found without its help: on a loaded machine it may be
  // stopped before it has run a line of its own.
  struct Case {
    const char* name;
    const char* script;
    std::chrono::milliseconds deadline;  // long where the child ends by itself, on a loaded machine too
    std::string error;
  } cases[] = {
      {"stuck", "exec \"$(dirname \"$0\")/stuck\" 60", std::chrono::milliseconds(2500),
       "ffprobe did not answer within 2.5 s on sound file '" + wav + "' and was stopped"},
      {"killed", "kill -9 $$", std::chrono::milliseconds(60000),
       "failed to probe sound file '" + wav + "': ffprobe was killed by signal 9 (SIGKILL)"},
  };
  for (const Case& c : cases) {
    testing::TempDir bin;
    testing::write_script(bin.path(), "ffprobe", c.script);
    std::filesystem::create_symlink("/bin/sleep", bin / "stuck");
    testing::PathPrepend path(bin.path());
    std::vector<MetadataEvent> events{events::Sfx{.frame = 0, .path = wav}};
    AudioInputs in = plan_audio_inputs(events, 30);
    const Status probed = probe_sound_files(in, events, c.deadline);
    ASSERT_FALSE(probed) << c.name;
    EXPECT_EQ(probed.error().chain(), c.error) << c.name;
    EXPECT_EQ(running_from(bin.path()), std::vector<std::string>{}) << c.name;
  }
}

TEST(SoundProbe, MoreSoundFilesThanTheMixCanOpenFailBeforeAnyIsProbed) {
  testing::LowerOpenFileLimit low(64);
  ASSERT_TRUE(low.ok());
  EXPECT_EQ(sound_file_limit(), 32u);

  // None of the files exists: a probe would say so of the first.
  auto probe = [](int files) {
    std::vector<MetadataEvent> events;
    for (int i = 0; i < files; ++i)
      events.push_back(events::Sfx{.frame = static_cast<std::uint64_t>(i), .path = "/gone/" + std::to_string(i) + ".wav"});
    // Named twice, counted once.
    events.push_back(events::Sfx{.frame = 99, .path = "/gone/0.wav"});
    AudioInputs in = plan_audio_inputs(events, 30);
    return probe_sound_files(in, events);
  };
  const Status too_many = probe(33);
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().chain(),
            "the session plays 33 distinct sound files, more than the 32 the mix can open at once (open-file limit "
            "64): use fewer distinct files, or raise the limit (ulimit -n)");
  const Status enough = probe(32);
  ASSERT_FALSE(enough);
  EXPECT_EQ(enough.error().chain(), "sound file '/gone/0.wav' is missing");
}

}  // namespace
}  // namespace tapeloom

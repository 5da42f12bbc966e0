#include "render/audio/audio_mix.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/test_env.hpp"

namespace tapeloom {
namespace {

using testing::PathPrepend;
using testing::TempDir;
using testing::write_script;

using Args = std::vector<std::string>;
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
const std::string kStereo = "aformat=sample_rates=48000:channel_layouts=stereo";

TEST(AudioFilterGraph, ClipChainsFollowTheirFieldsInOrder) {
  struct Case {
    const char* name;
    AudioClip clip;
    std::string chain;
  } cases[] = {
      {"plain", {.path = "/s/a.wav", .delay_ms = 1500}, "[1:a]adelay=1500:all=1[a0];"},
      {"fade-out longer than delay plus length starts at 0",
       {.path = "/s/a.wav", .delay_ms = 1000, .duration_ms = 2000, .fade_out_ms = 4000},
       "[1:a]adelay=1000:all=1,afade=t=out:st=0.000:d=4.000[a0];"},
      {"fade in and out, gain",
       {.path = "/s/a.wav", .delay_ms = 250, .duration_ms = 1000, .fade_in_ms = 100, .fade_out_ms = 300,
        .gain_db = -6.0f},
       "[1:a]adelay=250:all=1,afade=t=in:st=0.250:d=0.100,afade=t=out:st=0.950:d=0.300,volume=-6dB[a0];"},
      {"fractional gain in shortest form", {.path = "/s/a.wav", .gain_db = 1.5f},
       "[1:a]adelay=0:all=1,volume=1.5dB[a0];"},
      {"pitch 1.5 resamples at 72000", {.path = "/s/a.wav", .pitch = 1.5f},
       "[1:a]aresample=48000,asetrate=72000,aresample=48000,adelay=0:all=1[a0];"},
      {"pitch within a millionth of 1 does not resample", {.path = "/s/a.wav", .pitch = 1.0000005f},
       "[1:a]adelay=0:all=1[a0];"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(audio_filter_graph(std::span(&c.clip, 1), {}), c.chain + "[a0]amix=inputs=1:normalize=0[aout]")
        << c.name;
  }
}

TEST(AudioFilterGraph, ClipsOnlySegmentsOnlyAndBoth) {
  AudioClip a{.path = "/s/a.wav", .delay_ms = 0};
  AudioClip b{.path = "/s/b.wav", .delay_ms = 2000, .gain_db = -100.0f};
  MusicSegment m{.path = "/m/x.mp3", .envelope = {{0, 0.25f}}, .start_ms = 2000, .len_ms = 3000, .offset_ms = 500,
                 .fade_in_ms = 1000, .fade_out_ms = 500, .looped = true};
  std::vector<AudioClip> clips{a, b};
  EXPECT_EQ(audio_filter_graph(clips, {}),
            "[1:a]adelay=0:all=1[a0];[2:a]adelay=2000:all=1,volume=-100dB[a1];"
            "[a0][a1]amix=inputs=2:normalize=0[aout]");
  const std::string m_chain =
      ":a]atrim=start=0.500:end=3.500,asetpts=N/SR/TB,volume=0.2500,afade=t=in:st=0.000:d=1.000:curve=qsin,"
      "afade=t=out:st=2.500:d=0.500:curve=qsin,adelay=2000:all=1," + kStereo;
  EXPECT_EQ(audio_filter_graph({}, std::span(&m, 1)), "[1" + m_chain + "[m1];[m1]amix=inputs=1:normalize=0[aout]");
  std::vector<MusicSegment> segments{m, m};
  EXPECT_EQ(audio_filter_graph(clips, segments),
            "[1:a]adelay=0:all=1," + kStereo + "[a0];[2:a]adelay=2000:all=1,volume=-100dB," + kStereo + "[a1];[3" +
                m_chain + "[m3];[4" + m_chain + "[m4];[a0][a1][m3][m4]amix=inputs=4:normalize=0[aout]");
}

TEST(AudioFilterGraph, EnvelopesInterpolateBetweenBreakpoints) {
  struct Case {
    const char* name;
    std::vector<EnvelopePoint> envelope;
    std::string volume;
  } cases[] = {
      {"one point", {{0, 0.3f}}, "volume=0.3000"},
      {"two points",
       {{0, 0.5f}, {1700, 0.1f}},
       "volume=eval=frame:volume='if(lt(t,0.000),0.5000,if(lt(t,1.700),0.5000+(0.1000-0.5000)*(t-0.000)/"
       "(1.700-0.000),0.1000))'"},
      {"equal times take the later level instead of dividing by zero",
       {{1000, 0.3f}, {1000, 0.1f}, {2500, 0.5f}},
       "volume=eval=frame:volume='if(lt(t,1.000),0.3000,if(lt(t,1.000),0.1000,if(lt(t,2.500),0.1000+(0.5000-0.1000)"
       "*(t-1.000)/(2.500-1.000),0.5000)))'"},
  };
  for (const Case& c : cases) {
    MusicSegment s{.path = "/m/x.mp3", .envelope = c.envelope, .start_ms = 0, .len_ms = 4000};
    EXPECT_EQ(music_filter_chain(s, 7),
              "[7:a]atrim=start=0.000:end=4.000,asetpts=N/SR/TB," + c.volume + ",adelay=0:all=1," + kStereo + "[m7]")
        << c.name;
  }
}

TEST(AudioFilterGraph, AbsurdGainsLevelsAndRatesNeverReachTheGraph) {
  struct ClipCase {
    float gain_db, pitch;
    std::string chain;
  } clips[] = {
      {kNaN, 1.0f, "[1:a]adelay=0:all=1[a0];"},
      {kInf, 1.0f, "[1:a]adelay=0:all=1,volume=40dB[a0];"},
      {-kInf, 1.0f, "[1:a]adelay=0:all=1,volume=-100dB[a0];"},
      {3e38f, 1.0f, "[1:a]adelay=0:all=1,volume=40dB[a0];"},
      {0.0f, kNaN, "[1:a]adelay=0:all=1[a0];"},
      {0.0f, kInf, "[1:a]aresample=48000,asetrate=192000,aresample=48000,adelay=0:all=1[a0];"},
      {0.0f, -0.5f, "[1:a]aresample=48000,asetrate=12000,aresample=48000,adelay=0:all=1[a0];"},
      {0.0f, 0.0f, "[1:a]aresample=48000,asetrate=12000,aresample=48000,adelay=0:all=1[a0];"},
  };
  for (const ClipCase& c : clips) {
    AudioClip clip{.path = "/s/a.wav", .gain_db = c.gain_db, .pitch = c.pitch};
    EXPECT_EQ(audio_filter_graph(std::span(&clip, 1), {}), c.chain + "[a0]amix=inputs=1:normalize=0[aout]")
        << c.gain_db << " dB, pitch " << c.pitch;
  }
  // Times ffmpeg could not hold in microseconds are written as about 31 years.
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  AudioClip late{.path = "/s/a.wav", .delay_ms = kMax, .fade_in_ms = kMax};
  EXPECT_EQ(audio_filter_graph(std::span(&late, 1), {}),
            "[1:a]adelay=1000000000000:all=1,afade=t=in:st=1000000000.000:d=1000000000.000[a0];"
            "[a0]amix=inputs=1:normalize=0[aout]");
  MusicSegment far{.path = "/m/x.mp3", .envelope = {{0, 1.0f}}, .start_ms = kMax, .len_ms = 5, .offset_ms = kMax};
  EXPECT_EQ(music_filter_chain(far, 1), "[1:a]atrim=start=1000000000.000:end=1000000000.000,asetpts=N/SR/TB,"
                                        "volume=1.0000,adelay=1000000000000:all=1," + kStereo + "[m1]");
  struct LevelCase {
    float level;
    const char* text;
  } levels[] = {{kNaN, "0.0000"}, {kInf, "100.0000"}, {-kInf, "0.0000"}, {-1.0f, "0.0000"}, {1e20f, "100.0000"}};
  for (const LevelCase& c : levels) {
    MusicSegment s{.path = "/m/x.mp3", .envelope = {{0, c.level}}, .len_ms = 1000};
    EXPECT_NE(music_filter_chain(s, 1).find(std::string(",volume=") + c.text + ","), std::string::npos) << c.level;
  }
}

TEST(AudioMuxArgs, InputsInOrderLoopedSegmentsMapsCodecsEndAndComment) {
  AudioClip clip{.path = "/s/a.wav", .delay_ms = 100};
  std::vector<MusicSegment> segments{
      {.path = "/m/loop.mp3", .envelope = {{0, 1.0f}}, .len_ms = 9000, .offset_ms = 1000, .looped = true},
      {.path = "/m/once.mp3", .envelope = {{0, 1.0f}}, .len_ms = 1000},
  };
  Args args = build_audio_graph("file:/s/video_only.mp4", std::span(&clip, 1), segments, "file:/o/demo.mp4", true,
                                4321);
  Args expected{"-y", "-i", "file:/s/video_only.mp4", "-i", "file:/s/a.wav", "-stream_loop", "-1", "-i",
                "file:/m/loop.mp3", "-i", "file:/m/once.mp3", "-filter_complex",
                audio_filter_graph(std::span(&clip, 1), segments), "-map", "0:v:0", "-map", "[aout]", "-c:v", "copy",
                "-c:a", "aac", "-b:a", "192k", "-t", "4.321", "-metadata",
                "comment=Recorded with Tapeloom - https://github.com/tapeloom/tapeloom", "file:/o/demo.mp4"};
  EXPECT_EQ(args, expected);
  Args plain = build_audio_graph("v", std::span(&clip, 1), {}, "o", false, 0);
  EXPECT_EQ(Args(plain.end() - 4, plain.end()), (Args{"192k", "-t", "0.000", "o"}));
}

TEST(AudioMuxArgs, MediaPathsAreAbsoluteFileUrls) {
  EXPECT_EQ(ffmpeg_file_arg("/a/b c.wav"), "file:/a/b c.wav");
  EXPECT_EQ(ffmpeg_file_arg("-x.wav"), "file:" + (std::filesystem::current_path() / "-x.wav").string());
  EXPECT_EQ(ffmpeg_file_arg("concat:a|b"), "file:" + (std::filesystem::current_path() / "concat:a|b").string());
}

TEST(MuxTracks, RunsFfmpegWithoutTheTerminalAndQuotesItsFailure) {
  TempDir dir;
  // Records where its standard input comes from and its arguments, then fails
  // as ffmpeg does on a bad input.
  write_script(dir.path(), "ffmpeg",
               "d=$(dirname \"$0\"); readlink /proc/self/fd/0 > \"$d/stdin\"; printf '%s\\n' \"$@\" > \"$d/args\"; "
               "echo 'frame=  1 size=0kB' >&2; echo 'file:/nope.wav: No such file or directory' >&2; exit 1");
  PathPrepend path(dir.path());
  AudioClip clip{.path = "/nope.wav"};
  auto mixed = mux_tracks(dir / "video_only.mp4", std::span(&clip, 1), {}, dir / "out.mp4", false, 1000);
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().chain(),
            "ffmpeg audio mux exited with status: exit status: 1: frame=  1 size=0kB\n"
            "file:/nope.wav: No such file or directory");
  EXPECT_EQ(testing::read_file(dir / "stdin"), "/dev/null\n");
  std::string args = testing::read_file(dir / "args");
  EXPECT_NE(args.find("file:" + (dir / "video_only.mp4").string() + "\n"), std::string::npos) << args;
  EXPECT_NE(args.find("file:" + (dir / "out.mp4").string() + "\n"), std::string::npos) << args;
}

TEST(MuxTracks, RefusesBeforeStartingFfmpeg) {
  TempDir dir;
  write_script(dir.path(), "ffmpeg", "touch \"$(dirname \"$0\")/ran\"; exit 0");
  PathPrepend path(dir.path());
  AudioClip clip{.path = "/s/a.wav"};
  struct Case {
    std::span<const AudioClip> clips;
    std::filesystem::path video, output;
    std::string error;
  } cases[] = {
      {{}, "v.mp4", "o.mp4", "mux_tracks called with no clips"},
      {std::span(&clip, 1), "v\xff.mp4", "o.mp4", "non-utf8 video path"},
      {std::span(&clip, 1), "v.mp4", "o\xc3.mp4", "non-utf8 output path"},
  };
  for (const Case& c : cases) {
    auto mixed = mux_tracks(c.video, c.clips, {}, c.output, false, 1000);
    ASSERT_FALSE(mixed);
    EXPECT_EQ(mixed.error().chain(), c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
  ASSERT_TRUE(mux_tracks("v.mp4", std::span(&clip, 1), {}, "o.mp4", false, 1000));
  EXPECT_TRUE(std::filesystem::exists(dir / "ran"));

  testing::ScopedEnv no_path("PATH", dir.path().string() + "/none");
  auto missing = mux_tracks("v.mp4", std::span(&clip, 1), {}, "o.mp4", false, 1000);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "ffmpeg not found in PATH");
}

}  // namespace
}  // namespace tapeloom

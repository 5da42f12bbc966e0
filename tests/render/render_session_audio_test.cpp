// A whole session render with sound: voice-over, music and click sounds made
// by ffmpeg's lavfi sources, checked with ffprobe and astats.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "capture/metadata_writer.hpp"
#include "render/render_session.hpp"
#include "core/json_value.hpp"
#include "support/audio_probe.hpp"
#include "support/log_capture.hpp"
#include "support/open_file_limit.hpp"
#include "support/test_env.hpp"
#include "test_media.hpp"

namespace tapeloom {
namespace {

using testing::rms_db;
using testing::TempDir;

// Each test tone sits in a band of its own, so the level measured behind one filter tells about
// one source even while the others play. The filters are repeated to make the slope steeper, which
// keeps the loud music bed out of the voice's band and the voice out of the click's. A tone moved
// to another frequency needs its band moved with it.
const std::string kMusicBand = "lowpass=f=250,lowpass=f=250";                                     // 150 Hz
const std::string kVoiceBand = "highpass=f=1800,highpass=f=1800,lowpass=f=3500,lowpass=f=3500";  // 2500 Hz
const std::string kClickBand = "highpass=f=6500,highpass=f=6500";                                // 8000 Hz

// A session directory holding a real captured video, ready for records and sounds. The constructor
// makes the video, `record` has to follow before `render`, and sounds are made beforehand so that
// their paths can go into the records. `dir` is declared before `session` because the session is
// created inside it.
struct RecordedSession {
  TempDir dir;
  SessionDir session = SessionDir::create(dir.path(), "demo").value();

  // A constructor cannot use the ASSERT macros, which return from the function, so a failed ffmpeg
  // is reported with EXPECT and the test goes on. The `2>&1` brings ffmpeg's complaint into `out`
  // for that report.
  explicit RecordedSession(double seconds) {
    int status = 0;
    std::string out = testing::run_shell(fmt::format(
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=64x48:rate=30:duration={} -c:v libx264 -preset ultrafast "
        "-pix_fmt yuv420p '{}' 2>&1",
        seconds, session.intermediate_path().string()), &status);
    EXPECT_EQ(status, 0) << out;
  }
  std::string sound(const std::string& name, const std::string& source, double seconds) {
    testing::make_sound(dir / name, source, seconds);
    return (dir / name).string();
  }
  // `output_fps`: the rate the video is written at; 0 keeps the capture's.
  void record(const std::vector<MetadataEvent>& events, std::uint32_t output_fps = 0) {
    // Geometry and configuration are written ahead of the test's own events, so a test lists just
    // what it wants to hear. With `output_fps` 15 the configuration becomes
    // {"output":{"width":160,"height":120,"fps":15}}; with 0 the key is left out altogether.
    auto writer = MetadataWriter::open(session.metadata_path());
    ASSERT_TRUE(writer);
    write_metadata_line(*writer, events::Geometry{.width = 64, .height = 48, .scale_factor = 2.0, .fps = 30});
    std::string rate = output_fps == 0 ? "" : fmt::format(R"(,"fps":{})", output_fps);
    write_metadata_line(*writer, events::Config{.value = to_value_tree(
                                                    parse_json(R"({"output":{"width":160,"height":120)" + rate +
                                                               "}}")
                                                        .value())});
    // A failed ASSERT leaves this helper, not the test that called it: the test is marked as
    // failed but still goes on to render.
    for (auto& e : events) ASSERT_TRUE(write_metadata_line(*writer, e));
    ASSERT_TRUE(flush_metadata(*writer));
  }
  Result<RenderOutput> render() { return render_session(session, RenderProgress{.label = "demo"}); }
};

// Takes warnings from whatever part of the program logged them, so an empty result says the whole
// render was quiet, the sound steps included.
std::vector<std::string> warnings(const testing::LogCapture& log) {
  std::vector<std::string> out;
  for (const auto& line : log.lines())
    if (line.level == LogLevel::warn) out.push_back(line.message);
  return out;
}

// The sounds are laid out so that each can be measured apart: at 30 fps the music starts at 0 s,
// the voice runs from frame 30 (1.0 s) to 2.0 s, and the click plays at frame 75 (2.5 s), after
// the voice has ended.
TEST(RenderSessionAudio, VoiceOverMusicAndClicksWithSubtitlesBesideTheVideo) {
  RecordedSession s(3.0);
  std::string voice = s.sound("voice.wav", "sine=f=2500", 1.0);
  std::string music = s.sound("music.wav", "sine=f=150", 5.0);
  std::string click = s.sound("click.wav", "sine=f=8000", 0.1);
  s.record({
      events::MusicStart{.frame = 0, .source_path = music, .source_duration_ms = 5000, .loop = true,
                         .bed_volume = 0.8f, .bed_volume_with_voiceover = 0.5f, .duck_enabled = true,
                         .duck_to = 0.05f, .duck_ramp_ms = 100},
      events::SfxManifest{.entries = {{.verb = "click", .path = click, .duration_ms = 100}}},
      events::Say{.frame = 30, .index = 0,
                  .text = "Welcome to the demo. We add a note to the list now, and then we zoom in on it to read it.",
                  .audio_path = voice, .duration_ms = 1000},
      events::Action{.frame = 75, .action = "click", .selector = "#add"},  // 2500 ms
  });
  // Capturing begins after the sounds and records are made, so the lines checked below come from
  // the render.
  testing::LogCapture log;
  auto out = s.render();
  ASSERT_TRUE(out) << out.error().chain();
  EXPECT_TRUE(warnings(log).empty());
  const auto& video = out->output_path;
  EXPECT_EQ(video, s.session.output_video_path());
  EXPECT_FALSE(std::filesystem::exists(s.session.video_only_path()));
  EXPECT_EQ(out->size, std::filesystem::file_size(video));
  EXPECT_EQ(testing::audio_stream(video), "aac,48000,2");
  // The music lasts 5 s and loops, yet the picture lasts 3 s: the mix has to be cut to the
  // picture. The 0.05 s of slack covers the rounding to whole AAC frames, which are 1024 samples
  // or about 21 ms at 48 kHz.
  EXPECT_LE(testing::stream_seconds(video, "a:0"), 3.05);
  EXPECT_EQ(testing::probe_video(video).colour, "tv/bt709/bt709/bt709");  // the mux copies the picture as it is

  // The first window lies well inside the voice, the second well before it, and both are measured
  // in the same file. Comparing the two avoids pinning an absolute level that the mix or the AAC
  // encoder could shift a little.
  EXPECT_GT(rms_db(video, 1.2, 1.8, kVoiceBand), rms_db(video, 0.2, 0.8, kVoiceBand) + 30);
  // Ducking is the reverse case: the music is louder before the voice than under it. Both windows
  // stay 0.2 s away from the voice's start and end, twice the 100 ms ramp, so neither of them
  // measures the ramp itself.
  EXPECT_GT(rms_db(video, 0.2, 0.8, kMusicBand), rms_db(video, 1.2, 1.8, kMusicBand) + 15);
  // The click lasts 0.1 s from 2.5 s on. The first window ends at 2.58 s, inside it, and the quiet
  // one stops at 2.45 s so that encoder smear just before the click does not count.
  EXPECT_GT(rms_db(video, 2.5, 2.58, kClickBand), rms_db(video, 2.3, 2.45, kClickBand) + 30);

  // One spoken line becomes two cues when its text is too long for a single one. The 1000 ms are
  // shared evenly, 500 ms for each cue, although the second holds just two words, and the last cue
  // ends where the voice does.
  EXPECT_EQ(testing::read_file(s.session.subtitles_path()),
            "1\n00:00:01,000 --> 00:00:01,500\nWelcome to the demo. We add a note to the\nlist now, and then we "
            "zoom in on it to\n\n"
            "2\n00:00:01,500 --> 00:00:02,000\nread it.\n\n");
  bool wrote = false;
  for (const auto& line : log.lines()) wrote |= line.message == "Wrote subtitles: " + s.session.subtitles_path().string();
  EXPECT_TRUE(wrote);
}

TEST(RenderSessionAudio, ASessionWithNothingToHearHasNoSoundTrack) {
  // A manifest without a matching action: nothing to hear, no picture-only
  // file, and the manifest's file is never looked at.
  RecordedSession s(0.5);
  s.record({events::SfxManifest{.entries = {{.verb = "scroll", .path = "/x.wav", .duration_ms = 10}}},
            events::Action{.frame = 3, .action = "click", .selector = "b"}});
  auto out = s.render();
  ASSERT_TRUE(out) << out.error().chain();
  EXPECT_EQ(testing::audio_stream(out->output_path), "");
  // The session holds no spoken line, so there is no subtitles file either.
  EXPECT_FALSE(std::filesystem::exists(s.session.subtitles_path()));
}

// Six unusable files are each put to four uses, which makes 24 renders of one session. All have to
// fail with the same wording whichever record named the file, and before the picture is encoded.
TEST(RenderSessionAudio, AnUnusableSoundFileFailsTheRenderInOneLineNamingIt) {
  RecordedSession s(0.5);
  const std::filesystem::path dir = s.dir.path();
  int status = 0;
  std::string made = testing::run_shell(
      fmt::format("cd '{}' && ffmpeg -v error -y -f lavfi -i testsrc2=size=32x24:rate=10:duration=0.3 silent.mp4 && "
                  "ffmpeg -v error -y -f lavfi -i testsrc2=size=32x24:duration=0.1 -frames:v 1 picture.png && "
                  ": > empty.wav && mkdir folder.wav 2>&1",
                  dir.string()),
      &status);
  ASSERT_EQ(status, 0) << made;
  // A sound file with neither a header nor any sync word a raw stream starts
  // with: fixed bytes, so ffprobe refuses it the same way on every run (a
  // random file is now and then opened as a subtitle or video stream).
  testing::write_file(dir / "headerless.wav", std::string(4096, '\0'));
  // Checks the premise of the last case first: if ffprobe accepted these bytes, the case below
  // would fail for a reason that has nothing to do with the render.
  std::string opened = testing::run_shell(
      fmt::format("ffprobe -v error -show_entries stream=codec_type:format=duration '{}' 2>&1",
                  (dir / "headerless.wav").string()),
      &status);
  ASSERT_NE(status, 0) << "ffprobe now opens headerless.wav, so it no longer stands for a file it cannot read; "
                          "give it bytes ffprobe refuses:\n"
                       << opened;
  // A usable sound that goes ahead of the bad one in the sfx case, so the error has to name the
  // second record's file and not simply the first.
  std::string good = s.sound("good.wav", "sine=f=440", 0.2);
  struct Case {
    std::string file;
    std::string reason;  // empty: any reason ffprobe gives
  } cases[] = {
      {"gone.wav", "is missing"},
      {"folder.wav", "is not a regular file"},
      {"empty.wav", "is empty"},
      {"silent.mp4", "has no audio stream"},
      {"picture.png", "has no audio stream"},
      {"headerless.wav", ""},
  };
  for (const Case& c : cases) {
    const std::string path = (dir / c.file).string();
    // Whichever record names it: a voice-over line, a music track, an sfx
    // record or a manifest entry that sounds.
    std::vector<std::vector<MetadataEvent>> uses{
        {events::Say{.frame = 3, .index = 0, .text = "Hello.", .audio_path = path, .duration_ms = 100}},
        {events::MusicStart{.frame = 0, .source_path = path, .bed_volume = 0.5f}},
        {events::Sfx{.frame = 0, .path = good, .duration_ms = 100, .volume = 1.0f},
         events::Sfx{.frame = 3, .path = path, .duration_ms = 100, .volume = 1.0f}},
        {events::SfxManifest{.entries = {{.verb = "click", .path = path, .duration_ms = 100}}},
         events::Action{.frame = 3, .action = "click", .selector = "b"}},
    };
    for (std::size_t u = 0; u < uses.size(); ++u) {
      // The session is shared by the renders, so the records of the previous use are removed
      // before the next ones are written.
      std::filesystem::remove(s.session.metadata_path());
      s.record(uses[u]);
      auto out = s.render();
      ASSERT_FALSE(out) << c.file << " use " << u;
      const std::string error = out.error().chain();
      const std::string head = "sound file '" + path + "' ";
      // The text after "cannot be read: " comes from ffprobe and may differ between its versions,
      // so just the start is compared. The other reasons are the render's own words and have to
      // match in full.
      if (c.reason.empty()) {
        EXPECT_TRUE(error.starts_with(head + "cannot be read: ")) << error;
      } else {
        EXPECT_EQ(error, head + c.reason) << "use " << u;
      }
      // The chain has to stay on one line, without the banner or the input dump that ffmpeg's
      // tools print by default.
      EXPECT_EQ(error.find('\n'), std::string::npos) << error;
      EXPECT_EQ(error.find("ffmpeg version"), std::string::npos) << error;
      EXPECT_EQ(error.find("Input #"), std::string::npos) << error;
      // Refused before anything is encoded; the recording is untouched.
      EXPECT_FALSE(std::filesystem::exists(s.session.video_only_path())) << c.file;
      EXPECT_FALSE(std::filesystem::exists(s.session.output_video_path())) << c.file;
      EXPECT_TRUE(std::filesystem::exists(s.session.intermediate_path()));
    }
  }
}

TEST(RenderSessionAudio, SoundIsTimedByTheRateThePictureIsWrittenAt) {
  // 60 frames captured at 30 fps, written at 15 or 60 fps: every frame is
  // kept, and a click at captured frame 30 plays where that frame is shown.
  struct Case {
    // The written rate moves the start of a cue but not its length, since the voice is not
    // stretched. At 15 fps frame 12 is shown at 12 / 15 = 0.8 s and the 200 ms line ends at 1.0 s;
    // at 60 fps it runs from 0.2 to 0.4 s.
    std::uint32_t rate;
    const char* subtitles;  // the line at captured frame 12
  } cases[] = {{15, "1\n00:00:00,800 --> 00:00:01,000\nNow.\n\n"},
               {60, "1\n00:00:00,200 --> 00:00:00,400\nNow.\n\n"},
               {30, "1\n00:00:00,400 --> 00:00:00,600\nNow.\n\n"}};
  for (const auto& [rate, subtitles] : cases) {
    RecordedSession s(2.0);
    std::string click = s.sound("click.wav", "sine=f=8000", 0.1);
    std::string voice = s.sound("voice.wav", "sine=f=2500", 0.2);
    s.record({events::Sfx{.frame = 30, .path = click, .duration_ms = 100, .volume = 1.0f},
              events::Say{.frame = 12, .index = 0, .text = "Now.", .audio_path = voice, .duration_ms = 200}},
             rate);
    auto out = s.render();
    ASSERT_TRUE(out) << rate << ": " << out.error().chain();
    const auto& video = out->output_path;
    int status = 0;
    std::string frames = testing::run_shell(
        fmt::format("ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames "
                    "-of csv=p=0 '{}'", video.string()), &status);
    EXPECT_EQ(std::stoi(frames), 60) << rate;
    // Captured frame 30 is still the 30th frame written, so it shows at 30 / rate: 2.0 s at 15
    // fps, 0.5 s at 60 and 1.0 s at 30. The 60 frames last 4.0, 1.0 and 2.0 s.
    const double shown = 30.0 / rate;  // seconds
    const double length = 60.0 / rate;
    EXPECT_NEAR(testing::stream_seconds(video, "v:0"), length, 0.05) << rate;
    EXPECT_LE(testing::stream_seconds(video, "a:0"), length + 0.05) << rate;
    // The quiet window ends 20 ms before the click, so a click timed by the capture rate instead
    // of the written one fails here at 15 and 60 fps.
    EXPECT_GT(rms_db(video, shown, shown + 0.08, kClickBand),
              rms_db(video, shown - 0.15, shown - 0.02, kClickBand) + 30)
        << rate;
    EXPECT_EQ(testing::read_file(s.session.subtitles_path()), subtitles) << rate;
  }
}

// 300 clicks of 20 files: few enough distinct files for the limit, but the
// mix reads each again in both groups of clips, which pass it. The render
// fails before the picture is encoded.
TEST(RenderSessionAudio, AMixThatWouldOpenTooManyFilesThroughItsGroupsFailsBeforeEncoding) {
  RecordedSession s(0.5);
  std::vector<MetadataEvent> events;
  for (int f = 0; f < 20; ++f) s.sound(fmt::format("click{}.wav", f), "sine=f=8000", 0.05);
  // `i / 15` picks one of the 20 files and `i % 15` one of the 15 frames of the half second, so
  // each file plays once on each frame.
  for (std::uint64_t i = 0; i < 300; ++i)
    events.push_back(events::Sfx{.frame = i % 15, .path = (s.dir / fmt::format("click{}.wav", i / 15)).string(),
                                 .duration_ms = 50});
  s.record(events);

  // Lowered once the sounds and records exist, so that making them runs under the usual limit.
  testing::LowerOpenFileLimit low(64);
  ASSERT_TRUE(low.ok());
  testing::LogCapture log;
  auto out = s.render();
  ASSERT_FALSE(out);
  // 300 clips make two groups of at most 256, so the 20 files count once and again for both
  // groups: 20 + 2 × 20 = 60. The 20 distinct files alone would stay under the 32 allowed, so this
  // pins that the groups are counted too.
  EXPECT_EQ(out.error().chain(),
            "the mix opens 60 sound files at once (20 distinct; a mix of more than 256 clips reads each again in every "
            "group of clips that plays it), more than the 32 it can open (open-file limit 64): use fewer distinct "
            "files, or raise the limit (ulimit -n)");
  for (const auto& line : log.lines()) EXPECT_FALSE(line.message.starts_with("Encoding to:")) << line.message;
  EXPECT_FALSE(std::filesystem::exists(s.session.video_only_path()));
}

// The first line needs 500 ms from frame 0, but the second starts at frame 9, which is 300 ms at
// 30 fps. The error names the line by its `id`, "intro".
TEST(RenderSessionAudio, AVoiceOverThatDoesNotFitFailsTheRenderAndNamesTheLine) {
  RecordedSession s(1.0);
  std::string voice = s.sound("voice.wav", "sine=f=2500", 0.5);
  s.record({events::Say{.frame = 0, .index = 0, .id = "intro", .text = "Hi.", .audio_path = voice,
                        .duration_ms = 500},
            events::Say{.frame = 9, .index = 1, .text = "Too soon.", .audio_path = voice, .duration_ms = 500}});
  auto out = s.render();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().chain(),
            "voiceover intro doesn't fit: needs 500 ms but only 300 ms available before the next line. Leave more "
            "time after this line (e.g. a longer wait).");
  // Unlike an unusable sound file, a line that does not fit is refused after the picture has been
  // encoded: the picture-only file is there, the finished video is not.
  EXPECT_TRUE(std::filesystem::exists(s.session.video_only_path()));
  EXPECT_FALSE(std::filesystem::exists(s.session.output_video_path()));
}

}  // namespace
}  // namespace tapeloom

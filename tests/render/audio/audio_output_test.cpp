/*
 * Runs mix_audio and write_subtitles on a temporary session and checks the files they leave and
 * the errors they return. Sounds are generated as sine tones at pitches far apart, so a band
 * filter and rms_db can tell whether a given source is heard in a given time window of the mixed
 * video. Event lists go through plan_audio_inputs first, and both functions under test take its
 * result. A mix that yields a video uses up the picture-only file, while a failed one must leave
 * it in place. The failure tests put a fake ffmpeg script first on PATH, so they prepare their
 * media before doing so.
 */
#include "render/audio/audio_output.hpp"
#include "render/audio/sound_probe.hpp"

#include <gtest/gtest.h>

#include "support/audio_probe.hpp"
#include "support/log_capture.hpp"
#include "support/test_env.hpp"
#include "render/test_media.hpp"

namespace tapeloom {
namespace {

using testing::rms_db;
using testing::TempDir;

// Bands that pick one source out of the mix.
const std::string kLowBand = "lowpass=f=250,lowpass=f=250";                    // first track, 150 Hz
// Each filter is given twice to steepen its slope, so that the 150 Hz and 2500 Hz tones on either
// side fall well below the 600 Hz kept here.
const std::string kMidBand = "highpass=f=400,highpass=f=400,lowpass=f=900,lowpass=f=900";  // second track, 600 Hz
const std::string kVoiceBand = "highpass=f=1800,highpass=f=1800,lowpass=f=3500,lowpass=f=3500";  // 2500 Hz
const std::string kClickBand = "highpass=f=6500,highpass=f=6500";            // 8000 Hz

// Frame numbers turn into time as n * 1000 / 30 ms, so frame 15 is 500 ms and frame 75 is 2500 ms.
constexpr std::uint32_t kFps = 30;

// A session whose picture-only file is `seconds` long at 30 fps.
struct Picture {
  TempDir dir;
  // Must stay below dir: members are initialised in order of declaration, and the session is
  // created inside that directory.
  SessionDir session = SessionDir::create(dir.path(), "demo").value();
  std::uint64_t frames = 0;

  explicit Picture(double seconds) {
    testing::make_video(session.video_only_path(), 64, 48, kFps, seconds, "testsrc2", "libx264");
    // The cast drops any fraction. The lengths used here, 1, 3 and 4 seconds, give exactly 30, 90
    // and 120 frames.
    frames = static_cast<std::uint64_t>(seconds * kFps);
  }
  std::string sound(const std::string& name, const std::string& source, double seconds, double volume = 1.0) {
    auto path = dir / name;
    testing::make_sound(path, source, seconds, volume);
    return path.string();
  }
  // Plans and mixes in one go without calling probe_sound_files, so a missing sound file is first
  // met by the mix itself.
  Status mix(const std::vector<MetadataEvent>& events) {
    return mix_audio(session, plan_audio_inputs(events, kFps), events, frames, false);
  }
};

TEST(MixAudio, VoiceOverMusicAndEffectsUnderThePicture) {
  Picture p(4.0);
  std::string voice = p.sound("voice.wav", "sine=f=2500", 1.0);
  std::string first = p.sound("first.wav", "sine=f=150", 10.0);
  std::string second = p.sound("second.wav", "sine=f=600", 10.0);
  std::string click = p.sound("click.wav", "sine=f=8000", 0.1);
  // At 5000 Hz this tone falls between the voice and click bands, and its volume of 0.01 keeps it
  // from disturbing the levels measured near the end.
  std::string late = p.sound("late.wav", "sine=f=5000", 2.0, 0.01);
  events::MusicStart music{.frame = 0, .source_path = first, .source_duration_ms = 10000, .bed_volume = 0.5f,
                           .bed_volume_with_voiceover = 0.5f, .duck_enabled = true, .duck_to = 0.05f,
                           .duck_ramp_ms = 100};
  // Copied so that the second track keeps the same volumes and ducking. Only its start, its source
  // and the crossfade differ.
  events::MusicStart next = music;
  next.frame = 75;  // 2500 ms
  next.source_path = second;
  next.crossfade_ms = 400;
  // The click has no sound event of its own: the manifest ties the verb "click" to a file, and the
  // later Action with that verb makes it sound.
  std::vector<MetadataEvent> events{
      music,
      events::Say{.frame = 30, .index = 0, .text = "Welcome.", .audio_path = voice, .duration_ms = 1000},
      events::SfxManifest{.entries = {{.verb = "click", .path = click, .duration_ms = 100}}},
      next,
      events::Action{.frame = 105, .action = "click", .selector = "#go"},  // 3500 ms
      events::Sfx{.frame = 110, .path = late, .duration_ms = 2000, .volume = 1.0f},
  };
  // Has to exist before the mix runs, or the warning looked for below would not be captured.
  testing::LogCapture log;
  ASSERT_TRUE(p.mix(events));
  auto out = p.session.output_video_path();
  EXPECT_FALSE(std::filesystem::exists(p.session.video_only_path()));
  EXPECT_EQ(testing::audio_stream(out), "aac,48000,2");
  // The last sound would run to 5.7 s: the mix ends with the picture.
  EXPECT_LE(testing::stream_seconds(out, "a:0"), 4.05);
  EXPECT_NEAR(testing::stream_seconds(out, "v:0"), 4.0, 0.05);
  bool warned = false;
  // Frame 110 starts at 3666 ms; with 2000 ms of sound it ends at 5666 ms, which is 1666 ms past
  // the 4000 ms picture.
  for (const auto& line : log.lines())
    warned |= line.level == LogLevel::warn && line.message.starts_with("sfx '" + late + "' extends 1666 ms past");
  EXPECT_TRUE(warned);

  // The voice-over is heard from its frame on, and the music ducks under it.
  EXPECT_GT(rms_db(out, 1.2, 1.8, kVoiceBand), rms_db(out, 0.2, 0.8, kVoiceBand) + 30);
  // The voice lasts from 1.0 to 2.0 s. The window from 1.2 to 1.8 s stays clear of the 100 ms
  // ramps and so measures the settled ducked level.
  EXPECT_GT(rms_db(out, 0.2, 0.8, kLowBand), rms_db(out, 1.2, 1.8, kLowBand) + 15);
  EXPECT_NEAR(rms_db(out, 2.2, 2.4, kLowBand), rms_db(out, 0.2, 0.8, kLowBand), 2.0);
  // At the switch both tracks sound for the crossfade, then only the second.
  EXPECT_LT(rms_db(out, 2.1, 2.4, kMidBand), -50);
  // The crossfade runs 400 ms from 2.5 s, so this window lies inside it, and the ones from 3.0 s
  // on come after its end at 2.9 s.
  EXPECT_GT(rms_db(out, 2.65, 2.8, kMidBand), -45);
  EXPECT_GT(rms_db(out, 2.65, 2.8, kLowBand), -45);
  EXPECT_LT(rms_db(out, 3.0, 3.4, kLowBand), -50);
  EXPECT_GT(rms_db(out, 3.0, 3.4, kMidBand), -40);
  // The click sounds at its frame.
  EXPECT_GT(rms_db(out, 3.5, 3.58, kClickBand), rms_db(out, 3.3, 3.45, kClickBand) + 30);
}

TEST(MixAudio, ManyVariedClicksLandOnTheirFramesAfterATrackThatRanOut) {
  // Twenty clicks of 40 ms, 100 ms apart, each at its own pitch, follow a
  // 0.3 s music file asked to play for 0.5 s: laid end to end, none drifts.
  Picture p(3.0);
  std::string click = p.sound("click.wav", "sine=f=8000", 0.04);
  std::string music = p.sound("music.wav", "sine=f=150", 0.3);
  // The music file ends at 300 ms but its stop is at frame 15, or 500 ms. If the missing 200 ms
  // were not filled with silence, the clicks that follow would come that much too early.
  std::vector<MetadataEvent> events{
      events::MusicStart{.frame = 0, .source_path = music, .loop = false, .bed_volume = 1.0f},
      events::MusicStop{.frame = 15},
      events::SfxManifest{.entries = {{.verb = "click", .path = click, .duration_ms = 40, .volume = 1.0f,
                                       .variation_pitch = 0.05f}}},
  };
  for (std::uint64_t n = 0; n < 20; ++n)
    events.push_back(events::Action{.frame = 24 + 3 * n, .action = "click", .selector = "b"});  // 800 ms + 100 n
  // Done step by step instead of through p.mix, so that the same plan passes through
  // probe_sound_files before it is mixed.
  AudioInputs in = plan_audio_inputs(events, kFps);
  ASSERT_TRUE(probe_sound_files(in, events));
  ASSERT_TRUE(mix_audio(p.session, in, events, p.frames, false));
  const auto out = p.session.output_video_path();
  // Silence reads as -inf, or as not a number for digital zero.
  auto quiet = [](double db) { return !(db > -60); };
  EXPECT_GT(rms_db(out, 0.05, 0.25, kLowBand), -30);
  // The window opens after the file's end at 0.3 s, spans the stop at 0.5 s and closes before the
  // first click at 0.8 s. The test in quiet is negated because a comparison with not-a-number is
  // false, which then counts as quiet.
  EXPECT_TRUE(quiet(rms_db(out, 0.35, 0.75, kLowBand)));
  // First, middle and last click: an error that grows with each click would show most at the last
  // one.
  for (int n : {0, 9, 19}) {
    const double at = 0.8 + 0.1 * n;
    // For click 9, at 1.7 s, this covers 1.66 to 1.695 s. The click before it has ended by 1.64 s,
    // so sound here would mean that click 9 came early.
    EXPECT_TRUE(quiet(rms_db(out, at - 0.04, at - 0.005, kClickBand))) << "click " << n;
    EXPECT_GT(rms_db(out, at + 0.005, at + 0.035, kClickBand), -40) << "click " << n;
    EXPECT_TRUE(quiet(rms_db(out, at + 0.06, at + 0.095, kClickBand))) << "click " << n;
  }
  // The last click is at frame 81, or 2700 ms, and lasts 40 ms. The sound therefore stops before
  // the 3 s picture does and is not padded to match it.
  EXPECT_NEAR(testing::stream_seconds(out, "a:0"), 2.74, 0.03);  // the last click ends the sound
}

TEST(MixAudio, ASoundFileGoneByTheMixFailsItInOneLineNamingTheFile) {
  // Sound files are probed before the picture is encoded; one removed since
  // fails the mix with ffmpeg's cause line alone, and the picture stays.
  Picture p(1.0);
  std::string music = p.sound("music.wav", "sine=f=150", 2.0);
  // Only the path is built and no file is made there. The music beside it is real, so the error
  // has to pick out the right input.
  const std::string gone = (p.dir / "gone.wav").string();
  std::vector<MetadataEvent> events{
      events::MusicStart{.frame = 0, .source_path = music, .bed_volume = 1.0f, .bed_volume_with_voiceover = 1.0f},
      events::Sfx{.frame = 6, .path = gone, .duration_ms = 50, .volume = 1.0f},
  };
  auto mixed = p.mix(events);
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().chain(), "failed to mux audio (voiceover + music + sfx): ffmpeg audio mux exited with "
                                   "status: exit status: 1: file:" + gone + ": No such file or directory");
  EXPECT_TRUE(std::filesystem::exists(p.session.video_only_path()));
  EXPECT_FALSE(std::filesystem::exists(p.session.output_video_path()));

  // With every sound starting after the picture the picture becomes the video
  // as it is.
  Picture silent(1.0);
  // Frame 30 is 1000 ms, exactly the end of the picture, and already counts as too late. The path
  // does not exist, yet the mix succeeds, so a sound left out this way cannot fail it.
  std::vector<MetadataEvent> too_late{events::Sfx{.frame = 30, .path = "/nonexistent/boom.wav"}};
  ASSERT_TRUE(silent.mix(too_late));
  EXPECT_FALSE(std::filesystem::exists(silent.session.video_only_path()));
  EXPECT_EQ(testing::audio_stream(silent.session.output_video_path()), "");
  EXPECT_EQ(testing::probe_video(silent.session.output_video_path()).frames, 30);
}

TEST(MixAudio, FailuresKeepThePictureAndSayWhy) {
  TempDir fake;
  testing::write_script(fake.path(), "ffmpeg", "echo 'Error while filtering: Invalid argument' >&2; exit 1");
  Picture p(1.0);
  std::string click = p.sound("click.wav", "sine=f=8000", 0.1);
  // Placed after the picture and the click are made, so that the fake ffmpeg cannot get in the way
  // of making them.
  testing::PathPrepend path(fake.path());
  std::vector<MetadataEvent> events{events::Sfx{.frame = 6, .path = click, .duration_ms = 100, .volume = 1.0f}};
  auto mixed = p.mix(events);
  ASSERT_FALSE(mixed);
  EXPECT_EQ(mixed.error().chain(),
            "failed to mux audio (voiceover + music + sfx): ffmpeg audio mux exited with status: exit status: 1: "
            "Error while filtering: Invalid argument");
  EXPECT_TRUE(std::filesystem::exists(p.session.video_only_path()));

  // Frame 15 is 500 ms into a 1000 ms picture, which leaves 500 ms for a line of 600 ms. The file
  // itself is only 100 ms long, so the fit is judged by duration_ms.
  std::vector<MetadataEvent> too_long{
      events::Say{.frame = 15, .index = 2, .text = "Too long for the picture", .audio_path = click,
                  .duration_ms = 600}};
  auto refused = p.mix(too_long);
  ASSERT_FALSE(refused);
  // The text lacks the "failed to mux audio" prefix, so the refusal comes from the fit check and
  // not from the fake ffmpeg, which is still first on PATH.
  EXPECT_EQ(refused.error().chain(),
            "voiceover #2 \"Too long for the picture\" doesn't fit: needs 600 ms but only 500 ms available before the "
            "end of the recording. Leave more time after this line (e.g. a longer wait).");

  // Nothing to hear: nothing happens, not even the move.
  EXPECT_TRUE(p.mix({}));
  // Unlike the sound that starts too late, which still turns the picture into the video, an empty
  // event list leaves the picture-only file where it was.
  EXPECT_TRUE(std::filesystem::exists(p.session.video_only_path()));
}

TEST(MixAudio, AMixThatLeavesAnIncompleteFileFailsAndKeepsThePicture) {
  // Each fake writes the output and exits with status 0, as ffmpeg does when
  // the disk fills as it writes the file's index.
  const std::string out_arg = "for a; do out=\"$a\"; done; out=\"${out#file:}\"; ";
  // Every script starts with out_arg, whose loop leaves the last argument in out and then strips a
  // leading "file:". The cases differ in what gives the bad file away: a message on stderr, a file
  // that does not open, or one that opens with too few frames. The last calls ffmpeg by its full
  // path, since the bare name could find the fake again.
  struct Case {
    const char* name;
    std::string script;
    // The part after the shared prefix, with {out} standing for the output path, which is not
    // known until the session exists.
    std::string error;
  } cases[] = {
      {"says the trailer failed",
       out_arg + "head -c 2000 \"$(dirname \"$0\")/picture.mp4\" > \"$out\"; "
                 "echo \"Error writing trailer of file:$out: No space left on device\" >&2; "
                 "echo \"Error closing file file:$out: No space left on device\" >&2; exit 0",
       "ffmpeg audio mux did not write a whole file: Error writing trailer of file:{out}: No space left on "
       "device"},
      {"says nothing of a file cut short",
       out_arg + "head -c 2000 \"$(dirname \"$0\")/picture.mp4\" > \"$out\"; exit 0",
       "{out} does not open: Invalid data found when processing input"},
      {"writes half the picture",
       out_arg + "/usr/bin/ffmpeg -v error -y -i \"$(dirname \"$0\")/picture.mp4\" -frames:v 15 -c copy \"$out\"; exit 0",
       "{out} holds 15 of 30 frames"},
  };
  for (const Case& c : cases) {
    TempDir fake;
    testing::write_script(fake.path(), "ffmpeg", c.script);
    Picture p(1.0);
    // The scripts look for picture.mp4 in their own directory, through dirname of $0, so the copy
    // has to sit beside the fake.
    std::filesystem::copy_file(p.session.video_only_path(), fake / "picture.mp4");
    std::string click = p.sound("click.wav", "sine=f=8000", 0.1);
    testing::PathPrepend path(fake.path());
    std::vector<MetadataEvent> events{events::Sfx{.frame = 6, .path = click, .duration_ms = 100, .volume = 1.0f}};
    auto mixed = p.mix(events);
    ASSERT_FALSE(mixed) << c.name;
    std::string error = "failed to mux audio (voiceover + music + sfx): " + c.error;
    // Every error text must contain {out}: if it were absent, find would return npos and replace
    // would throw. Only the first one is filled in.
    error.replace(error.find("{out}"), 5, p.session.output_video_path().string());
    EXPECT_EQ(mixed.error().chain(), error) << c.name;
    // Counting frames shows that the picture is still whole, not merely present.
    EXPECT_EQ(testing::probe_video(p.session.video_only_path()).frames, 30) << c.name;
    EXPECT_FALSE(std::filesystem::exists(p.session.output_video_path())) << c.name;
  }
}

TEST(WriteSubtitles, SrtBesideTheVideoWhenThereIsVoiceOver) {
  TempDir dir;
  SessionDir session = SessionDir::create(dir.path(), "demo").value();
  auto srt = session.subtitles_path();
  // Every line gets index 0, so the numbers 1 and 2 expected in the file must come from the order
  // of the lines and not from index.
  auto say = [](std::uint64_t frame, std::string text) -> MetadataEvent {
    return events::Say{.frame = frame, .index = 0, .text = std::move(text), .audio_path = "/vo.wav",
                       .duration_ms = 1500};
  };

  // Old content shows that the file is replaced, not appended to.
  testing::write_file(srt, "stale");
  // Frame 30 is 1000 ms, and 1500 ms of speech ends it at 2500 ms; frame 90 gives 3000 to 4500 ms
  // in the same way.
  std::vector<MetadataEvent> events{say(30, "Welcome to the demo."), say(90, "Now we add a note.")};
  testing::LogCapture log;
  ASSERT_TRUE(write_subtitles(session, plan_audio_inputs(events, kFps)));
  EXPECT_EQ(testing::read_file(srt),
            "1\n00:00:01,000 --> 00:00:02,500\nWelcome to the demo.\n\n"
            "2\n00:00:03,000 --> 00:00:04,500\nNow we add a note.\n\n");
  // Stops the test here when nothing was logged, because back() on an empty container is
  // undefined.
  ASSERT_FALSE(log.lines().empty());
  EXPECT_EQ(log.lines().back().message, "Wrote subtitles: " + srt.string());

  // Removed so that the check after the next three calls proves that none of them wrote it.
  // Subtitles switched off, blank text and no voice-over at all each count as success.
  std::filesystem::remove(srt);
  std::vector<MetadataEvent> off{events::VoiceoverMeta{.subtitles = false}, say(30, "Hello.")};
  ASSERT_TRUE(write_subtitles(session, plan_audio_inputs(off, kFps)));
  std::vector<MetadataEvent> blank{say(30, "  \t ")};
  ASSERT_TRUE(write_subtitles(session, plan_audio_inputs(blank, kFps)));
  ASSERT_TRUE(write_subtitles(session, plan_audio_inputs({}, kFps)));
  EXPECT_FALSE(std::filesystem::exists(srt));

  // A directory in the file's place makes opening it for writing fail.
  std::filesystem::create_directory(srt);
  auto failed = write_subtitles(session, plan_audio_inputs(events, kFps));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().chain(), "failed to write srt: failed to create " + srt.string() + ": Is a directory");
}

}  // namespace
}  // namespace tapeloom

/*
 * Tests the video decoder from probing a file to reading its last frame. Some tests encode real
 * videos with ffmpeg; others put shell scripts named ffprobe and ffmpeg on the PATH, which answer
 * with chosen text, bytes and exit statuses and leave files recording their runs. The scripts must
 * be written and PathPrepend constructed before open, since open runs the probes and starts the
 * child. A typical test then calls read_frame until it gives false or an error, and checks the
 * counts, messages and log lines.
 */
#include "render/video/decoder.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <fmt/format.h>

#include "render/video/yuv_rgba.hpp"
#include "support/test_env.hpp"
#include "support/log_capture.hpp"
#include "render/test_media.hpp"

namespace tapeloom {
namespace {

using testing::LogCapture;
using testing::PathPrepend;
using testing::TempDir;
using testing::write_script;

constexpr const char* kDecoderLog = "tapeloom_render::decoder";

// Lines from other targets are dropped, so a test can demand an exact list, or none at all, from
// the decoder alone.
std::vector<std::string> messages_of(const LogCapture& log, std::string_view target) {
  std::vector<std::string> out;
  for (const auto& line : log.lines())
    if (line.target == target) out.push_back(line.message);
  return out;
}

// A fake ffprobe answering the stream, duration and packet probes.
struct FakeProbe {
  // The value becomes the format string of printf in the script. Real line breaks as here and the
  // two characters \n as in the test tables therefore both come out as line breaks.
  std::string stream = "width=64\nheight=48\nr_frame_rate=30/1\n";
  std::string format_duration = "2.0";
  std::string stream_duration = "N/A";
  std::string packets;
  int stream_status = 0;

  // Each script run appends a line to ffprobe.runs beside it, which lets tests count the probes.
  // The answer is chosen by matching a pattern against all arguments joined together. The trailing
  // blanks in the stderr text show up in the error if the decoder does not trim the message it
  // quotes.
  void write(const std::filesystem::path& dir) const {
    write_script(dir, "ffprobe",
                 fmt::format("echo run >> \"$(dirname \"$0\")/ffprobe.runs\"\n"
                             "case \"$*\" in\n"
                             "  *stream=width*) printf '{}'; echo 'probe trouble  ' >&2; exit {} ;;\n"
                             "  *format=duration*) echo '{}' ;;\n"
                             "  *stream=duration*) echo '{}' ;;\n"
                             "  *packet=*) printf '{}' ;;\n"
                             "esac\n",
                             stream, stream_status, format_duration, stream_duration, packets));
  }
};

// A fake ffmpeg that records its arguments and prints `output_cmd`'s output.
void write_fake_ffmpeg(const std::filesystem::path& dir, const std::string& output_cmd) {
  // Arguments are stored one per line and the shell's pid goes to ffmpeg.pid, both before
  // output_cmd runs. Once a test has received output from the child, both files are therefore
  // complete.
  write_script(dir, "ffmpeg",
               "d=\"$(dirname \"$0\")\"\nprintf '%s\\n' \"$@\" > \"$d/ffmpeg.args\"\necho $$ > \"$d/ffmpeg.pid\"\n" +
                   output_cmd);
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  return out;
}

TEST(VideoDecoder, DecodesEveryFrameOfARealVideoAsRgba) {
  TempDir dir;
  testing::make_video(dir / "red.mov", 64, 48, 30, 2.0, "color=c=red");
  LogCapture log;
  auto d = VideoDecoder::open((dir / "red.mov").string(), 30.0);
  ASSERT_TRUE(d) << d.error().chain();
  EXPECT_EQ(d->width, 64u);
  EXPECT_EQ(d->height, 48u);
  EXPECT_EQ(d->frame_bytes, 64u * 48 * 4);
  EXPECT_EQ(d->frame_count, 60u);
  std::vector<std::uint8_t> frame(d->frame_bytes);
  std::uint64_t frames = 0;
  while (true) {
    auto r = d->read_frame(frame);
    ASSERT_TRUE(r) << r.error().chain();
    if (!*r) break;
    ++frames;
  }
  EXPECT_EQ(frames, 60u);
  EXPECT_EQ(d->frames_read, 60u);
  // Lossy coding and the YUV round trip move pure red slightly, hence 254 with a tolerance of 3;
  // alpha is exact.
  EXPECT_NEAR(frame[0], 254, 3);
  EXPECT_NEAR(frame[1], 0, 3);
  EXPECT_NEAR(frame[2], 0, 3);
  EXPECT_EQ(frame[3], 255);
  EXPECT_TRUE(messages_of(log, kDecoderLog).empty());
  EXPECT_FALSE(*d->read_frame(frame));  // stays at the end
}

// Streams whose RGBA the decoder makes itself and streams it leaves to
// ffmpeg: either way every frame is the bytes of ffmpeg's own RGBA decode.
TEST(VideoDecoder, EveryStreamGivesTheRgbaFfmpegGives) {
  struct Case {
    const char* name;
    const char* output;  // ffmpeg output options of the fixture
    // True where the decoder takes yuv420p from ffmpeg and converts it itself. In this table that
    // holds for 4:2:0 streams that are untagged or tagged smpte170m or bt470bg, not for BT.709,
    // full range or 4:4:4.
    bool planar;
  } cases[] = {
      {"untagged 4:2:0", "-c:v libx264 -pix_fmt yuv420p", true},
      {"BT.601 limited", "-c:v libx264 -pix_fmt yuv420p -colorspace smpte170m -color_range tv", true},
      {"BT.470BG", "-c:v libx264 -pix_fmt yuv420p -colorspace bt470bg", true},
      {"BT.709", "-c:v libx264 -pix_fmt yuv420p -colorspace bt709", false},
      {"full range", "-c:v libx264 -pix_fmt yuv420p -color_range pc", false},
      {"4:4:4", "-c:v libx264 -pix_fmt yuv444p", false},
      {"JPEG", "-c:v mjpeg -pix_fmt yuvj420p", false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string video = (dir / "v.mov").string();
    int status = 0;
    // The second command makes the reference. It passes kRgbaScalerFlags because other flags may
    // round or interpolate chroma differently, and the comparison is byte for byte.
    std::string out = testing::run_shell(
        fmt::format("ffmpeg -v error -y -f lavfi -i testsrc2=size=98x66:rate=30:duration=0.2 {} '{}' 2>&1 && "
                    "ffmpeg -v error -i '{}' -sws_flags {} -f rawvideo -pix_fmt rgba '{}' 2>&1",
                    c.output, video, video, kRgbaScalerFlags, (dir / "ffmpeg.rgba").string()),
        &status);
    ASSERT_EQ(status, 0) << c.name << ": " << out;
    const std::string expected = testing::read_file(dir / "ffmpeg.rgba");
    // Both ways to RGBA: the best one for the stream, and ffmpeg's own.
    for (RgbaFrom from : {RgbaFrom::best, RgbaFrom::ffmpeg}) {
      auto d = VideoDecoder::open(video, 30.0, Stdio::socket, from);
      ASSERT_TRUE(d) << c.name << ": " << d.error().chain();
      EXPECT_EQ(d->planar, c.planar && from == RgbaFrom::best) << c.name;
      std::string decoded;
      std::vector<std::uint8_t> frame(d->frame_bytes);
      while (*d->read_frame(frame)) decoded.append(frame.begin(), frame.end());
      EXPECT_EQ(decoded.size(), 6u * 98 * 66 * 4) << c.name;
      EXPECT_TRUE(decoded == expected) << c.name << (from == RgbaFrom::best ? "" : ", by ffmpeg");
    }
  }
}

TEST(VideoDecoder, ContainerDurationRoundedUpIsNotAMissingFrame) {
  TempDir dir;
  // 61 frames last 2.0333... s, which a container may store rounded up. A stored 2.034 s would
  // give 61.02, so 62 expected frames while 61 arrive; the decoder must accept that as a normal
  // end.
  testing::make_video(dir / "v.mov", 32, 24, 30, 61.0 / 30.0, "testsrc2", "libx264");
  LogCapture log;
  auto d = VideoDecoder::open((dir / "v.mov").string(), 30.0);
  ASSERT_TRUE(d) << d.error().chain();
  std::vector<std::uint8_t> frame(d->frame_bytes);
  while (*d->read_frame(frame)) {
  }
  EXPECT_EQ(d->frames_read, 61u);
  EXPECT_GE(d->frame_count, 61u);
  EXPECT_TRUE(messages_of(log, kDecoderLog).empty());
}

TEST(VideoDecoder, StartsTheChildAtTheCallersRateAndExpectedCount) {
  // The expected count is duration times rate, rounded up: 2.01 s at 30 fps is 60.3, so 61, and 1
  // s at 29.97 fps is 30. Rounding down would cut off the last frame, because the count is also
  // passed as -frames:v.
  struct Case {
    const char* duration;
    double fps;
    std::vector<std::string> rate_and_count;
    std::uint64_t frame_count;
  } cases[] = {
      {"2.0", 30.0, {"-r", "30", "-frames:v", "60"}, 60},
      {"2.01", 30.0, {"-r", "30", "-frames:v", "61"}, 61},
      {"1", 29.97, {"-r", "29.97", "-frames:v", "30"}, 30},
  };
  for (auto& c : cases) {
    TempDir dir;
    FakeProbe probe;
    probe.format_duration = c.duration;
    probe.write(dir.path());
    write_fake_ffmpeg(dir.path(), "");
    testing::write_file(dir / "v.mov", "x");
    PathPrepend path(dir.path());
    auto d = VideoDecoder::open((dir / "v.mov").string(), c.fps);
    ASSERT_TRUE(d) << d.error().chain();
    EXPECT_EQ(d->frame_count, c.frame_count);
    std::vector<std::uint8_t> frame(d->frame_bytes);
    // Reading up to the end of the output also ensures that the script has written ffmpeg.args
    // before it is checked.
    EXPECT_FALSE(d->read_frame(frame).value_or(false));  // the fake delivers nothing
    // The file: prefix keeps ffmpeg from reading a colon in the path as the end of a protocol
    // name.
    std::vector<std::string> expected{"-threads", "1", "-i", "file:" + (dir / "v.mov").string(), "-vsync", "cfr"};
    expected.insert(expected.end(), c.rate_and_count.begin(), c.rate_and_count.end());
    expected.insert(expected.end(), {"-sws_flags", "neighbor+accurate_rnd+full_chroma_int", "-f", "rawvideo",
                                     "-pix_fmt", "rgba", "-v", "quiet", "pipe:1"});
    EXPECT_EQ(lines_of(testing::read_file(dir / "ffmpeg.args")), expected) << c.duration;
  }
  const std::string a = "file:" + std::filesystem::absolute("a.mov").string();
  EXPECT_EQ(decoder_args("a.mov", 30, 6, "yuv420p"),
            (std::vector<std::string>{"-threads", "1", "-i", a, "-vsync", "cfr", "-r", "30", "-frames:v", "6", "-f", "rawvideo",
                                      "-pix_fmt", "yuv420p", "-v", "quiet", "pipe:1"}));
  // A frame count of 0 leaves out -frames:v, so the output has no limit.
  EXPECT_EQ(decoder_args("a.mov", 30, 0),
            (std::vector<std::string>{"-threads", "1", "-i", a, "-vsync", "cfr", "-r", "30", "-sws_flags",
                                      "neighbor+accurate_rnd+full_chroma_int", "-f", "rawvideo", "-pix_fmt", "rgba",
                                      "-v", "quiet", "pipe:1"}));
}

// Each probe runs once: the stream's, the container's duration, then what
// the fallback needs.
TEST(VideoDecoder, DurationFallsBackToStreamThenPackets) {
  // In the packet cases the largest time plus one frame is the duration: 1.9 + 1/30 s at 30 fps is
  // 58 frames. The maximum counts, not the last line, because packets come in decode order;
  // dts_time is used when no pts_time is a number. The chain stops at the first usable answer, so
  // probes runs from 2 to 4.
  struct Case {
    const char* name;
    std::string format, stream, packets;
    std::uint64_t frame_count;
    std::size_t probes;
  } cases[] = {
      {"container duration", "2.0", "N/A", "", 60, 2},
      {"stream duration", "N/A", "1.0", "", 30, 3},
      {"largest pts plus a frame", "N/A", "N/A", "pts_time=0.0\\npts_time=1.9\\npts_time=0.5\\ndts_time=5\\n", 58, 4},
      {"dts only", "N/A", "N/A", "pts_time=N/A\\ndts_time=0.5\\ndts_time=0.9\\n", 28, 4},
  };
  for (auto& c : cases) {
    TempDir dir;
    FakeProbe probe;
    probe.format_duration = c.format;
    probe.stream_duration = c.stream;
    probe.packets = c.packets;
    probe.write(dir.path());
    write_fake_ffmpeg(dir.path(), "");
    testing::write_file(dir / "v.mov", "x");
    PathPrepend path(dir.path());
    auto d = VideoDecoder::open((dir / "v.mov").string(), 30.0);
    ASSERT_TRUE(d) << c.name << ": " << d.error().chain();
    EXPECT_EQ(d->frame_count, c.frame_count) << c.name;
    EXPECT_EQ(lines_of(testing::read_file(dir / "ffprobe.runs")).size(), c.probes) << c.name;
  }
}

TEST(VideoDecoder, OpenFailuresNameTheirCause) {
  struct Case {
    const char* name;
    // Fields not named keep their FakeProbe defaults, so a case spells out just the answers it
    // spoils.
    FakeProbe probe;
    double fps;
    std::string error;  // "{}" stands for the video's path
  } cases[] = {
      {"probe fails", {.stream_status = 1}, 30, "ffprobe failed: probe trouble"},
      {"no width", {.stream = "height=48\\n"}, 30, "ffprobe did not report stream width"},
      {"no height", {.stream = "width=N/A\\n"}, 30, "ffprobe did not report stream width"},
      {"only width", {.stream = "width=64\\n"}, 30, "ffprobe did not report stream height"},
      {"zero size", {.stream = "width=0\\nheight=0\\n"}, 30, "invalid video dimensions: 0x0"},
      {"no duration",
       {.format_duration = "N/A", .stream_duration = "N/A", .packets = "pts_time=N/A\\n"},
       30,
       "could not determine intermediate video duration ({}) — refusing to render a truncated video"},
      {"rate 0", {}, 0, "cannot decode {} at a frame rate of 0 fps"},
  };
  for (auto& c : cases) {
    TempDir dir;
    c.probe.write(dir.path());
    write_fake_ffmpeg(dir.path(), "");
    testing::write_file(dir / "v.mov", "x");
    PathPrepend path(dir.path());
    std::string video = (dir / "v.mov").string();
    auto d = VideoDecoder::open(video, c.fps);
    ASSERT_FALSE(d) << c.name;
    std::string expected = c.error;
    if (auto at = expected.find("{}"); at != std::string::npos) expected.replace(at, 2, video);
    EXPECT_EQ(d.error().chain(), expected) << c.name;
  }
}

TEST(VideoDecoder, RefusesFramesTooLargeForMemory) {
  TempDir dir;
  // Each side fits in 32 bits, but 4000000000 x 4000000000 x 4 bytes is 6.4e19, beyond the
  // unsigned 64-bit maximum of about 1.8e19. The size has to be refused without relying on a
  // wrapped product.
  FakeProbe{.stream = "width=4000000000\\nheight=4000000000\\n"}.write(dir.path());
  write_fake_ffmpeg(dir.path(), "");
  testing::write_file(dir / "v.mov", "x");
  PathPrepend path(dir.path());
  auto d = VideoDecoder::open((dir / "v.mov").string(), 30);
  ASSERT_FALSE(d);
  EXPECT_TRUE(d.error().chain().starts_with("video frame size 4000000000x4000000000 is too large: one RGBA frame needs"))
      << d.error().chain();
}

TEST(VideoDecoder, MissingFileFailsBeforeAnyProgramRuns) {
  TempDir dir;
  FakeProbe{}.write(dir.path());
  PathPrepend path(dir.path());
  auto d = VideoDecoder::open((dir / "gone.mov").string(), 30);
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error().chain(), "video file not found: " + (dir / "gone.mov").string());
  // The probe script logs each run, so a missing ffprobe.runs shows that the path was checked
  // first.
  EXPECT_FALSE(std::filesystem::exists(dir / "ffprobe.runs"));
}

TEST(VideoDecoder, ADecoderThatEndsEarlyOrFailsFailsTheRead) {
  // 60 frames of 12288 bytes are expected (4608 for a planar stream).
  struct Case {
    // Byte counts are built from whole frames: 12388 is one RGBA frame of 12288 plus 100, 4708 is
    // one planar frame of 64 x 48 x 3 / 2 = 4608 plus 100, 36864 is three RGBA frames, and 737280
    // is all 60.
    const char* output;
    std::uint64_t frames;  // delivered before the failure
    std::string error;
    std::vector<std::string> warnings;
    std::string stream = FakeProbe{}.stream;
  } cases[] = {
      {"head -c 12388 /dev/zero", 1,
       "decoder delivered 1 of 60 expected frames of {}; the rest of the video is missing",
       {"partial frame at EOF: read 100 of 12288 bytes"}},
      {"head -c 4708 /dev/zero", 1,
       "decoder delivered 1 of 60 expected frames of {}; the rest of the video is missing",
       {"partial frame at EOF: read 100 of 4608 bytes"},
       "width=64\\nheight=48\\npix_fmt=yuv420p\\n"},
      {"true", 0, "decoder delivered 0 of 60 expected frames of {}; the rest of the video is missing", {}},
      {"head -c 36864 /dev/zero; exit 1", 3, "ffmpeg decoder failed after 3 of 60 frames of {}: exit status: 1", {}},
      {"head -c 24576 /dev/zero; kill -9 $$", 2,
       "ffmpeg decoder failed after 2 of 60 frames of {}: signal: 9 (SIGKILL)", {}},
      // Killed at the very end: every frame arrived, the status still counts.
      {"head -c 737280 /dev/zero; kill -TERM $$", 60,
       "ffmpeg decoder failed after 60 of 60 frames of {}: signal: 15 (SIGTERM)", {}},
  };
  for (auto& c : cases) {
    TempDir dir;
    FakeProbe{.stream = c.stream}.write(dir.path());
    write_fake_ffmpeg(dir.path(), c.output);
    testing::write_file(dir / "v.mov", "x");
    PathPrepend path(dir.path());
    LogCapture log;
    auto d = VideoDecoder::open((dir / "v.mov").string(), 30);
    ASSERT_TRUE(d) << d.error().chain();
    std::vector<std::uint8_t> frame(d->frame_bytes);
    Result<bool> read = true;
    while (read && *read) read = d->read_frame(frame);
    auto named = [&](std::string text) {
      if (auto at = text.find("{}"); at != std::string::npos) text.replace(at, 2, (dir / "v.mov").string());
      return text;
    };
    // A short stream must end in an error. A plain false would look like a complete video to the
    // caller.
    ASSERT_FALSE(read) << c.output;
    EXPECT_EQ(read.error().chain(), named(c.error)) << c.output;
    EXPECT_EQ(d->frames_read, c.frames) << c.output;
    EXPECT_EQ(messages_of(log, kDecoderLog), c.warnings) << c.output;
  }
}

TEST(VideoDecoder, DroppedMidVideoLeavesNoChildBehind) {
  TempDir dir;
  FakeProbe{}.write(dir.path());
  // exec lets cat take over the shell's pid, so ffmpeg.pid names the process that writes. Its
  // output has no end, which means the child is still busy when the decoder is destroyed.
  write_fake_ffmpeg(dir.path(), "exec cat /dev/zero");
  testing::write_file(dir / "v.mov", "x");
  PathPrepend path(dir.path());
  pid_t pid = 0;
  {
    auto d = VideoDecoder::open((dir / "v.mov").string(), 30);
    ASSERT_TRUE(d);
    std::vector<std::uint8_t> frame(d->frame_bytes);
    ASSERT_TRUE(*d->read_frame(frame));
    pid = std::stoi(testing::read_file(dir / "ffmpeg.pid"));
    // Signal 0 delivers nothing and just reports whether the process exists.
    ASSERT_EQ(::kill(pid, 0), 0);
  }
  // A killed but unreaped child would still exist as a zombie, so destroying the decoder must also
  // wait for it.
  EXPECT_NE(::kill(pid, 0), 0);
}

TEST(VideoDecoder, WrongBufferSizeIsRefused) {
  TempDir dir;
  testing::make_video(dir / "v.mov", 16, 16, 30, 0.2);
  auto d = VideoDecoder::open((dir / "v.mov").string(), 30);
  ASSERT_TRUE(d) << d.error().chain();
  // A frame needs 16 x 16 x 4 = 1024 bytes.
  std::vector<std::uint8_t> small(10);
  EXPECT_FALSE(d->read_frame(small));
}

}  // namespace
}  // namespace tapeloom

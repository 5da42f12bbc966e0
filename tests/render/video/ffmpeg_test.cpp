/*
 * Checks the argument list built for ffmpeg and the life of an encoder process that takes raw
 * frames on its standard input. The argument tests compare whole lists, so option order counts as
 * much as content. The process tests go through spawn, repeated write_frame calls and a final
 * finish, which consumes the encoder. One runs the real ffmpeg and probes the file it made; the
 * others put a shell script named ffmpeg first in PATH to stage failures, or leave PATH without
 * one.
 */
#include "render/video/ffmpeg.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include "support/test_env.hpp"
#include "render/test_media.hpp"

namespace tapeloom {
namespace {

using testing::PathPrepend;
using testing::TempDir;
using testing::write_script;

using Args = std::vector<std::string>;

// Stops right after "-c:v", so each expected tail has to start with the codec name. The size and
// rate are fixed here, so settings compared against this list must use 1280x720 at 30.
const Args kHead{"-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", "1280x720", "-r", "30",
                 "-color_range", "tv", "-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709",
                 "-i", "pipe:0", "-c:v"};
const std::string kComment = "comment=Recorded with Tapeloom - https://github.com/tapeloom/tapeloom";

// Takes the first list by value, so kHead is copied and stays unchanged between cases.
Args concat(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// For libx264 and libx265 quality runs backwards on the CRF scale: 0 gives 35 and 1 gives 8, and
// the midpoint 21.5 is expected as 22. Qualities outside 0 to 1 are clamped, so 1.7 gives 8 and
// -0.3 gives 35. The videotoolbox encoders have their own scale, with 38 at 0.5 and 10 at 1.
TEST(EncoderArgs, QualityMapsOntoTheEncodersScale) {
  struct Case {
    std::string codec;
    float quality;
    bool provenance;
    Args tail;
  } cases[] = {
      {"libx264", 0.5f, true, {"libx264", "-crf", "22", "-preset", "medium", "-pix_fmt", "yuv420p", "-metadata", kComment}},
      {"h264_videotoolbox", 0.5f, true,
       {"h264_videotoolbox", "-q:v", "38", "-allow_sw", "1", "-pix_fmt", "yuv420p", "-metadata", kComment}},
      {"libx264", 1.7f, false, {"libx264", "-crf", "8", "-preset", "medium", "-pix_fmt", "yuv420p"}},
      {"libx264", -0.3f, false, {"libx264", "-crf", "35", "-preset", "medium", "-pix_fmt", "yuv420p"}},
      {"hevc_videotoolbox", 1.0f, false, {"hevc_videotoolbox", "-q:v", "10", "-allow_sw", "1", "-pix_fmt", "yuv420p"}},
      {"libx265", 0.0f, false, {"libx265", "-crf", "35", "-preset", "medium", "-pix_fmt", "yuv420p"}},
  };
  for (auto& c : cases) {
    EncoderSettings s{.codec = c.codec, .width = 1280, .height = 720, .fps = 30, .quality = c.quality,
                      .provenance = c.provenance};
    EXPECT_EQ(encoder_args(s, "out.mp4"), concat(concat(kHead, c.tail), {"out.mp4"})) << c.codec << " " << c.quality;
  }
  // A thread count and a lookahead go before the comment; none leaves the
  // list as it was. The lookahead is libx264's own option.
  EncoderSettings shared{.codec = "libx264", .width = 1280, .height = 720, .fps = 30, .quality = 0.5f,
                         .provenance = true, .threads = 3, .lookahead = 10};
  EXPECT_EQ(encoder_args(shared, "out.mp4"),
            concat(kHead, {"libx264", "-crf", "22", "-preset", "medium", "-pix_fmt", "yuv420p", "-threads", "3",
                           "-rc-lookahead", "10", "-metadata", kComment, "out.mp4"}));
  // The lookahead of 10 is still set here, yet it must not reach the arguments of another codec.
  shared.codec = "libx265";
  EXPECT_EQ(encoder_args(shared, "out.mp4"),
            concat(kHead, {"libx265", "-crf", "22", "-preset", "medium", "-pix_fmt", "yuv420p", "-threads", "3",
                           "-metadata", kComment, "out.mp4"}));
  EXPECT_TRUE(metadata_comment_args(false).empty());
  EXPECT_EQ(metadata_comment_args(true), (Args{"-metadata", kComment}));
}

TEST(FfmpegEncoder, EncodesFramesWithSizeRateCommentAndColourDescription) {
  TempDir dir;
  EncoderSettings s{.width = 64, .height = 48, .fps = 25, .quality = 0.8f, .provenance = true};
  auto enc = FfmpegEncoder::spawn(s, (dir / "out.mp4").string());
  ASSERT_TRUE(enc) << enc.error().chain();
  // A yuv420p frame is a full luma plane and two quarter-size chroma planes: 64 * 48 * 3 / 2 =
  // 4608 bytes. The RGB buffer below holds 64 * 48 * 3 = 9216, hence the numbers in the mismatch
  // error.
  std::vector<std::uint8_t> planes(64 * 48 * 3 / 2, 128);
  std::vector<std::uint8_t> rgb(64 * 48 * 3, 128);
  auto wrong = enc->write_frame(rgb);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().chain(), "frame size mismatch: expected 4608 bytes, got 9216");
  // The refused frame must leave the encoder usable and send nothing: ten good frames follow, and
  // the probe counts exactly ten.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(enc->write_frame(planes));
  auto done = std::move(*enc).finish();
  ASSERT_TRUE(done) << done.error().chain();
  auto facts = testing::probe_video(dir / "out.mp4");
  EXPECT_EQ(facts.width, 64);
  EXPECT_EQ(facts.height, 48);
  EXPECT_EQ(facts.codec, "h264");
  EXPECT_EQ(facts.frame_rate, "25/1");
  EXPECT_EQ(facts.frames, 10);
  EXPECT_EQ("comment=" + facts.comment, kComment);
  EXPECT_EQ(facts.colour, "tv/bt709/bt709/bt709");
}

// Writing to a pipe whose reader has exited raises SIGPIPE, which by default would kill the test
// process. With the signal ignored the write fails with an error instead, and the encoder can
// report it.
TEST(FfmpegEncoder, FailuresCarryWhatFfmpegSaid) {
  ::signal(SIGPIPE, SIG_IGN);
  struct Case {
    const char* name;
    const char* script;
    // Tells where the error must appear. Scripts that start with cat drain the input until it
    // closes, so their writes succeed and only finish sees the failure; the first script exits
    // without reading.
    bool fails_on_write;
    // The whole error chain, compared exactly. Banner, stream details and statistics must be left
    // out, a specific cause wins over the closing "Conversion failed!", and a reported write error
    // counts as failure even with exit status 0.
    std::string error;
  } cases[] = {
      {"dies at once", "echo \"Unknown encoder 'nope'\" >&2; exit 1", true,
       "failed to write frame to ffmpeg: ffmpeg exited with status: exit status: 1: Unknown encoder 'nope'"},
      {"fails at the end", "cat > /dev/null; echo 'Conversion failed!' >&2; exit 1", false,
       "ffmpeg exited with status: exit status: 1: Conversion failed!"},
      {"prints its banner first",
       "cat > /dev/null; printf 'ffmpeg version 5.1 Copyright\\n  built with gcc 12\\n  configuration: --prefix=/usr\\n"
       "  libavutil      57. 28.100 / 57. 28.100\\nConversion failed!\\n' >&2; exit 1",
       false, "ffmpeg exited with status: exit status: 1: Conversion failed!"},
      {"silent failure", "cat > /dev/null; exit 3", false, "ffmpeg exited with status: exit status: 3"},
      {"full disk: the cause, not the stream details or statistics around it",
       "cat > /dev/null; printf \"Input #0, rawvideo, from 'pipe:0':\\n  Duration: N/A, bitrate: 1 kb/s\\n"
       "Error closing file o.mp4: No space left on device\\n[libx264 @ 0x1] frame I:1  Avg QP: 4.86\\n"
       "[libx264 @ 0x1] kb/s:698.33\\nConversion failed!\\n\" >&2; exit 1",
       false, "ffmpeg exited with status: exit status: 1: Error closing file o.mp4: No space left on device"},
      {"full disk, and status 0",
       "cat > /dev/null; echo 'Error writing trailer of o.mp4: No space left on device' >&2; exit 0", false,
       "ffmpeg did not write a whole file: Error writing trailer of o.mp4: No space left on device"},
      {"killed", "cat > /dev/null; kill -9 $$", false, "ffmpeg exited with status: signal: 9 (SIGKILL)"},
  };
  for (auto& c : cases) {
    TempDir dir;
    write_script(dir.path(), "ffmpeg", c.script);
    PathPrepend path(dir.path());
    auto enc = FfmpegEncoder::spawn(EncoderSettings{.width = 320, .height = 240}, (dir / "o.mp4").string());
    ASSERT_TRUE(enc) << enc.error().chain();
    std::vector<std::uint8_t> frame(320 * 240 * 3 / 2);
    Status written;
    // Stops at the first failed write. A frame is 115200 bytes, so 200 of them are about 23 MB,
    // far more than a pipe holds, and a script that has exited cannot go unnoticed.
    for (int i = 0; i < 200 && written; ++i) written = enc->write_frame(frame);
    if (c.fails_on_write) {
      ASSERT_FALSE(written) << c.name;
      EXPECT_EQ(written.error().chain(), c.error) << c.name;
      // Once a write has failed, later writes must fail too.
      EXPECT_FALSE(enc->write_frame(frame)) << c.name;
      continue;
    }
    ASSERT_TRUE(written) << c.name << ": " << written.error().chain();
    auto done = std::move(*enc).finish();
    ASSERT_FALSE(done) << c.name;
    EXPECT_EQ(done.error().chain(), c.error) << c.name;
  }
}

TEST(FfmpegEncoder, MissingFfmpegAndAbandonedEncoder) {
  TempDir dir;
  {
    // PATH holds just the empty directory, so the lookup finds nothing. The block ends before the
    // second half, whose script needs dirname and sleep from the usual PATH.
    testing::ScopedEnv path("PATH", dir.path().string());
    auto enc = FfmpegEncoder::spawn(EncoderSettings{.width = 2, .height = 2}, "o.mp4");
    ASSERT_FALSE(enc);
    EXPECT_EQ(enc.error().text(), "ffmpeg not found in PATH");
  }
  // Because of exec, sleep replaces the shell and keeps its process id, so the number written to
  // the file is that of the process that goes on running.
  write_script(dir.path(), "ffmpeg", "echo $$ > \"$(dirname \"$0\")/pid\"; exec sleep 30");
  PathPrepend path(dir.path());
  pid_t pid = 0;
  {
    auto enc = FfmpegEncoder::spawn(EncoderSettings{.width = 2, .height = 2}, "o.mp4");
    ASSERT_TRUE(enc);
    // The script runs concurrently, so the file may be absent or half written; the trailing
    // newline shows that the whole number is there.
    ASSERT_TRUE(testing::wait_until([&] { return testing::read_file(dir / "pid").ends_with('\n'); }));
    pid = std::stoi(testing::read_file(dir / "pid"));
    ASSERT_EQ(::kill(pid, 0), 0);
  }
  // Signal 0 sends nothing and just tests whether the process exists. Leaving the block without
  // finish must both stop the child and reap it, since an unreaped zombie would still be found
  // here.
  EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
}  // namespace tapeloom

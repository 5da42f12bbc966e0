#include "capture/platform/linux/encoder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "capture/media_probe.hpp"
#include "render/allocation_counter.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

using namespace std::chrono_literals;
using testing::PathPrepend;
using testing::TempDir;
using testing::write_script;

std::vector<std::uint8_t> frame_bytes(std::uint32_t h, std::size_t stride, std::uint8_t fill = 90) {
  return std::vector<std::uint8_t>(stride * h, fill);
}

TEST(VideoWriter, WritesWholeFramesAndRefusesPartialOnes) {
  TempDir dir;
  auto out = dir / "intermediate.mov";
  auto w = VideoWriter::create(out, 30, 64, 48);
  ASSERT_TRUE(w) << w.error().chain();

  auto tight = frame_bytes(48, 256);
  auto wide = frame_bytes(48, 300);  // rows padded: only 256 bytes of each are written
  auto nothing_yet = w->repeat_frame();
  ASSERT_FALSE(nothing_yet);
  EXPECT_EQ(nothing_yet.error().chain(), "no frame to repeat");
  EXPECT_TRUE(w->write_frame(tight, 64, 48, 256));
  EXPECT_TRUE(w->write_frame(wide, 64, 48, 300));

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t width, height;
    std::size_t stride;
    const char* error;
  } refused[] = {
      {"other size", frame_bytes(50, 256), 64, 50, 256, "frame size 64x50 does not match encoder 64x48"},
      {"other width", frame_bytes(48, 264), 66, 48, 264, "frame size 66x48 does not match encoder 64x48"},
      {"tight, short", frame_bytes(47, 256), 64, 48, 256, "frame buffer too small"},
      {"tight, empty", {}, 64, 48, 256, "frame buffer too small"},
      // Ends inside the last row: nothing is written, the stream stays aligned.
      {"padded, short", std::vector<std::uint8_t>(300 * 47 + 100), 64, 48, 300, "frame buffer too small"},
  };
  for (auto& c : refused) {
    auto r = w->write_frame(c.bytes, c.width, c.height, c.stride);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().chain(), c.error) << c.name;
  }
  EXPECT_TRUE(w->write_frame(tight, 64, 48, 256));
  ASSERT_TRUE(w->finish());

  auto info = testing::probe_video(out);
  ASSERT_TRUE(info.ok);
  EXPECT_EQ(info.width, 64u);
  EXPECT_EQ(info.height, 48u);
  EXPECT_EQ(info.frames, 3u);

  for (auto again : {w->write_frame(tight, 64, 48, 256), w->repeat_frame()}) {
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().chain(), "ffmpeg stdin already closed");
  }
  EXPECT_TRUE(w->finish());  // already finished: nothing left to do
}

// A frame is taken whole by its write: the caller scribbles over its one
// buffer right after each write, while ffmpeg starts late and the frames
// wait, unread, on its input. Every frame and every repeat of the last one
// comes back out of the file, and after the first frame nothing allocates.
TEST(VideoWriter, FramesAreTakenWholeByTheirWrite) {
  TempDir dir;
  std::string ffmpeg = testing::run_shell("command -v ffmpeg");
  ffmpeg = ffmpeg.substr(0, ffmpeg.find('\n'));
  ASSERT_FALSE(ffmpeg.empty());
  TempDir bin;
  write_script(bin.path(), "ffmpeg", fmt::format("sleep 0.3\nexec '{}' \"$@\"\n", ffmpeg));
  PathPrepend path(bin.path());
  auto out = dir / "intermediate.mov";
  constexpr std::uint32_t kWidth = 512, kHeight = 512;
  constexpr std::size_t kStride = kWidth * 4;
  auto w = VideoWriter::create(out, 30, kWidth, kHeight);
  ASSERT_TRUE(w) << w.error().chain();

  // Each step writes a frame of one grey, or repeats the last one (0).
  const std::vector<std::uint8_t> steps = {40, 80, 0, 0, 120, 160, 200, 0, 240, 60, 100};
  std::vector<std::uint8_t> greys;
  std::vector<std::uint8_t> buffer(kStride * kHeight);
  long allocations_after_first = 0;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    std::fill(buffer.begin(), buffer.end(), steps[i]);
    {
      std::optional<testing::AllocationCount> count;
      if (i > 0) count.emplace();
      ASSERT_TRUE(steps[i] ? w->write_frame(buffer, kWidth, kHeight, kStride) : w->repeat_frame());
      if (count) allocations_after_first += count->count();
    }
    greys.push_back(steps[i] ? steps[i] : greys.back());
    std::fill(buffer.begin(), buffer.end(), 0);
  }
  if (kCountsAllocations) {
    EXPECT_EQ(allocations_after_first, 0);
  }
  ASSERT_TRUE(w->finish());

  // One BGRA pixel per frame, back from the file.
  int status = 0;
  std::string pixels = testing::run_shell(
      fmt::format("ffmpeg -v error -i '{}' -vf scale=1:1 -f rawvideo -pix_fmt bgra -", out.string()), &status);
  ASSERT_EQ(status, 0);
  ASSERT_EQ(pixels.size(), greys.size() * 4);
  for (std::size_t i = 0; i < greys.size(); ++i) {
    EXPECT_NEAR(static_cast<std::uint8_t>(pixels[i * 4]), greys[i], 6) << "frame " << i;
  }
}

TEST(VideoWriter, RefusesBadArgumentsBeforeStartingFfmpeg) {
  TempDir dir;
  testing::write_file(dir / "old.mov", "stale");
  struct Case {
    std::filesystem::path path;
    std::uint32_t w, h;
    const char* error;
  } cases[] = {
      {dir / "old.mov", 0, 48, "VideoWriter dimensions must be non-zero"},
      {dir / "a.mov", 64, 0, "VideoWriter dimensions must be non-zero"},
      {dir / "bad-\xff.mov", 64, 48, "non-UTF8 output path"},
  };
  for (const auto& c : cases) {
    auto w = VideoWriter::create(c.path, 30, c.w, c.h);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().chain(), c.error);
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "old.mov"));  // an old file goes first in any case
}

TEST(VideoWriter, ReportsAMissingFfmpeg) {
  TempDir dir;
  testing::ScopedEnv path("PATH", dir.path().string());
  auto w = VideoWriter::create(dir / "x.mov", 30, 64, 48);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error().chain(), "failed to spawn ffmpeg; is ffmpeg installed and on PATH?: No such file or directory");
}

TEST(VideoWriter, FinishCarriesFfmpegsExitAndLastErrorLines) {
  std::string forty_lines = "i=1; while [ $i -le 40 ]; do echo \"error line $i\" >&2; i=$((i+1)); done";
  std::string last_32;
  for (int i = 9; i <= 40; ++i) last_32 += (last_32.empty() ? "" : "\n") + ("error line " + std::to_string(i));
  struct Case {
    const char* name;
    std::string script;
    std::string error;
  } cases[] = {
      {"40 lines, status 1", "cat >/dev/null; " + forty_lines + "; exit 1", "ffmpeg exited with exit status: 1: " + last_32},
      {"silent, status 1", "cat >/dev/null; exit 1", "ffmpeg exited with exit status: 1"},
      {"crlf lines", "cat >/dev/null; printf 'a\\r\\nb\\r\\n' >&2; exit 3", "ffmpeg exited with exit status: 3: a\nb"},
      {"killed", "kill -9 $$", "ffmpeg exited with signal: 9 (SIGKILL)"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_script(dir.path(), "ffmpeg", c.script);
    PathPrepend path(dir.path());
    auto w = VideoWriter::create(dir / "out.mov", 30, 4, 2);
    ASSERT_TRUE(w) << c.name << ": " << w.error().chain();
    auto r = w->finish();
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().chain(), c.error) << c.name;
  }
}

// An error line that is not UTF-8 must not stop the draining of ffmpeg's
// error output: a full pipe would block ffmpeg and with it the capture.
TEST(VideoWriter, KeepsDrainingErrorOutputPastBytesThatAreNotUtf8) {
  TempDir dir;
  write_script(dir.path(), "ffmpeg",
               "printf 'bad \\377\\376 line\\n' >&2\n"
               "head -c 400000 /dev/zero | tr '\\0' x | fold -w 100 >&2; echo >&2\n"
               "cat >/dev/null\n"
               "printf 'tail \\377 end\\n' >&2\n"
               "exit 1");
  PathPrepend path(dir.path());
  auto w = VideoWriter::create(dir / "out.mov", 30, 64, 48);
  ASSERT_TRUE(w) << w.error().chain();
  auto frame = frame_bytes(48, 256);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(w->write_frame(frame, 64, 48, 256));
  auto r = w->finish();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().chain().ends_with("\ntail \xEF\xBF\xBD end")) << r.error().chain().substr(0, 200);
}

// An encoder that is gone fails the next write. The socket to it says so as
// a broken pipe, or as a reset to a write that was waiting for it when it
// left: the fate of the second fake, and on a loaded machine of the first.
TEST(VideoWriter, WritesAfterFfmpegExitedFail) {
  const std::string gone[] = {"failed to write frame to ffmpeg: " + std::string(std::strerror(EPIPE)),
                              "failed to write frame to ffmpeg: " + std::string(std::strerror(ECONNRESET))};
  for (const char* ffmpeg : {"exit 0", "sleep 0.5\nexit 0"}) {
    TempDir dir;
    write_script(dir.path(), "ffmpeg", ffmpeg);
    PathPrepend path(dir.path());
    auto w = VideoWriter::create(dir / "out.mov", 30, 64, 48);
    ASSERT_TRUE(w);
    auto frame = frame_bytes(48, 256);
    Status r;
    for (int i = 0; i < 200 && r; ++i) {
      r = w->write_frame(frame, 64, 48, 256);
      std::this_thread::sleep_for(1ms);
    }
    ASSERT_FALSE(r) << ffmpeg;
    EXPECT_TRUE(r.error().chain() == gone[0] || r.error().chain() == gone[1]) << ffmpeg << ": " << r.error().chain();
    EXPECT_TRUE(w->finish()) << ffmpeg;  // ffmpeg itself reported success
  }
}

TEST(VideoWriter, DroppedWithoutFinishLeavesNoProcess) {
  TempDir dir;
  // A wrapper that starts the real work in a child of its own.
  write_script(dir.path(), "ffmpeg",
               "echo $$ > '" + (dir / "pid").string() + "'\n"
               "sleep 60 &\n"
               "echo $! > '" + (dir / "grandchild").string() + "'\n"
               "wait");
  PathPrepend path(dir.path());
  {
    auto w = VideoWriter::create(dir / "out.mov", 30, 64, 48);
    ASSERT_TRUE(w);
    ASSERT_TRUE(testing::wait_until([&] { return testing::read_file(dir / "grandchild").ends_with('\n'); }));
    ASSERT_TRUE(testing::process_alive(testing::read_pid(dir / "pid")));
  }
  EXPECT_FALSE(testing::process_alive(testing::read_pid(dir / "pid")));
  long grandchild = testing::read_pid(dir / "grandchild");
  EXPECT_TRUE(testing::wait_until([&] { return !testing::process_alive(grandchild); }));
}

TEST(LastLines, KeepsTheEndAndMendsBadBytes) {
  EXPECT_EQ(last_lines("", 32), "");
  EXPECT_EQ(last_lines("a\nb\nc", 2), "b\nc");
  EXPECT_EQ(last_lines("a\r\nb\r\n", 32), "a\nb");
  EXPECT_EQ(last_lines("x\xC3(y", 32), "x\xEF\xBF\xBD(y");
  EXPECT_EQ(last_lines("caf\xC3\xA9", 32), "caf\xC3\xA9");
}

}  // namespace
}  // namespace tapeloom

/*
 * Checks how ffprobe's text output becomes sizes, rates and durations, and how the programs are
 * found in PATH. The parsing tests feed strings straight to the functions. The duration tests
 * first run scripts that stand in for ffprobe and then probe a real generated video.
 */
#include "render/video/video_probe.hpp"

#include <gtest/gtest.h>

#include "support/test_env.hpp"
#include "render/test_media.hpp"

namespace tapeloom {
namespace {

using testing::PathPrepend;
using testing::TempDir;
using testing::write_script;

// Each side of the fraction has its own fallback: an unreadable numerator counts as 30, so "abc/2"
// gives 15, and an unreadable denominator as 1, so "60/abc" gives 60. A result that is not a
// positive number, as from "0/0" or "24/-1", becomes 30.
TEST(FrameRate, ReadsFractionsPlainNumbersAndFallsBackTo30) {
  struct Case {
    const char* text;
    double rate;
  } cases[] = {
      {"0/0", 30.0}, {"30000/1001", 30000.0 / 1001.0}, {"25", 25.0}, {"abc/2", 15.0},
      {"60/abc", 60.0}, {"N/A", 30.0}, {"", 30.0}, {"24/-1", 30.0}, {"+50", 50.0},
  };
  for (auto& c : cases) EXPECT_DOUBLE_EQ(parse_frame_rate(c.text), c.rate) << c.text;
}

TEST(StreamProbe, ReadsSizeAndRateSkippingUnknownLines) {
  auto p = parse_stream_probe("width = 1280\r\nheight=+720\nnb_frames=N/A\nnoise\nr_frame_rate=30/1\n");
  EXPECT_EQ(p.width, 1280u);
  EXPECT_EQ(p.height, 720u);
  EXPECT_DOUBLE_EQ(p.frame_rate, 30.0);

  auto missing = parse_stream_probe("width=N/A\nheight=-3\n");
  EXPECT_FALSE(missing.width);
  EXPECT_FALSE(missing.height);
  EXPECT_DOUBLE_EQ(missing.frame_rate, 30.0);
}

// The largest pts counts, not the last: 1.5 + 1/10 = 1.6, and the dts of 9 is ignored. Without a
// usable pts the largest dts gets a frame added as well, 2.0 + 1/4 = 2.25. A rate of 0 adds
// nothing, and infinite times are not accepted.
TEST(PacketDuration, LargestPtsPlusOneFrameElseLargestDts) {
  EXPECT_DOUBLE_EQ(*duration_from_packets("pts_time=0.0\ndts_time=9\npts_time=1.5\npts_time=0.5\n", 10.0), 1.6);
  EXPECT_DOUBLE_EQ(*duration_from_packets("pts_time=N/A\ndts_time=2.0\ndts_time=1.0\n", 4.0), 2.25);
  EXPECT_DOUBLE_EQ(*duration_from_packets("pts_time=3\n", 0.0), 3.0);
  EXPECT_FALSE(duration_from_packets("pts_time=N/A\ndts_time=inf\n", 30.0));
}

TEST(ShortestDecimal, RoundTripsWithoutExponent) {
  EXPECT_EQ(shortest_decimal(30.0), "30");
  EXPECT_EQ(shortest_decimal(29.97), "29.97");
  EXPECT_EQ(shortest_decimal(30000.0 / 1001.0), "29.97002997002997");
  EXPECT_EQ(shortest_decimal(1e21), "1000000000000000000000");
  EXPECT_EQ(shortest_decimal(0.0001), "0.0001");
}

TEST(FindPrograms, MissingProgramNamesWhatIsMissing) {
  TempDir dir;
  testing::ScopedEnv path("PATH", dir.path().string());
  EXPECT_EQ(find_ffmpeg().error().text(), "ffmpeg not found in PATH");
  EXPECT_EQ(find_ffprobe().error().text(), "ffprobe not found in PATH");
  // The script appears while the same PATH is in force, so the earlier failed lookup must not be
  // remembered.
  write_script(dir.path(), "ffprobe", "exit 0");
  EXPECT_EQ(*find_ffprobe(), (dir.path() / "ffprobe").string());
}

// Unusable output or a failing ffprobe is not an error: the call succeeds and holds no duration.
// Even a valid 4 is dropped when the exit status is 1.
TEST(ProbeDuration, TakesFirstPositiveFiniteLineElseNone) {
  struct Case {
    const char* script;
    std::optional<double> result;
  } cases[] = {
      {"printf ' 2.5\\n3\\n'", 2.5}, {"echo N/A", std::nullopt}, {"echo 0", std::nullopt},
      {"echo -1", std::nullopt},     {"echo inf", std::nullopt}, {"echo 4; exit 1", std::nullopt},
      {"true", std::nullopt},
  };
  for (auto& c : cases) {
    TempDir dir;
    write_script(dir.path(), "ffprobe", c.script);
    PathPrepend path(dir.path());
    auto d = probe_duration("x.mov", "format=duration");
    ASSERT_TRUE(d) << d.error().chain();
    EXPECT_EQ(*d, c.result) << c.script;
  }
}

TEST(ProbeDuration, RealVideoHasItsLength) {
  TempDir dir;
  testing::make_video(dir / "v.mov", 32, 24, 30, 2.0);
  auto d = probe_duration((dir / "v.mov").string(), "format=duration");
  // The first check is for the call itself, the second for a duration inside it.
  ASSERT_TRUE(d && *d);
  EXPECT_NEAR(**d, 2.0, 0.05);
}

}  // namespace
}  // namespace tapeloom

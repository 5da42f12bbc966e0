/*
 * Drives run_frame_loop end to end: a generated video is decoded, a compose callback paints a
 * canvas, and the result goes to an ffmpeg encoder. The tests probe the written file or, with a
 * script in place of ffmpeg, compare the raw bytes the encoder received. Compose sees output frame
 * numbers with paused frames already removed, and its canvas may differ in size from the output.
 * finish() has to run before an output file is read. The last test compares the banded and
 * unbanded YUV conversion with the plain one.
 */
#include "render/frame_loop.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include "allocation_counter.hpp"
#include "render/video/rgba_yuv.hpp"
#include "support/test_env.hpp"
#include "test_media.hpp"

namespace tapeloom {
namespace {

using testing::TempDir;

// Runs one render and keeps what it produced. composed and progress are appended to and not
// cleared between runs, so a test takes a new Loop for a second render.
struct Loop {
  TempDir dir;
  std::vector<std::uint64_t> composed;  // output frame numbers handed to compose
  std::vector<std::string> progress;
  RenderTimings timings;

  // Renders a 2-second 30 fps 32x24 video (60 frames) onto a `canvas_w`×`canvas_h`
  // canvas, encoded at `out_w`×`out_h`.
  Result<std::uint64_t> run(std::vector<PauseRange> pauses, std::uint64_t last_event_frame, std::uint32_t canvas_w,
                            std::uint32_t canvas_h, std::uint32_t out_w, std::uint32_t out_h) {
    testing::make_video(dir / "in.mov", 32, 24, 30, 2.0, "color=c=blue");
    auto decoder = VideoDecoder::open((dir / "in.mov").string(), 30);
    if (!decoder) return fail(std::move(decoder.error()));
    auto encoder = FfmpegEncoder::spawn(EncoderSettings{.width = out_w, .height = out_h, .fps = 30},
                                        (dir / "out.mp4").string());
    if (!encoder) return fail(std::move(encoder.error()));
    // setup keeps a pointer to p, and p's callback captures this, so both have to outlive
    // run_frame_loop.
    RenderProgress p{.label = "s", .set_message = [this](const std::string& m) { progress.push_back(m); }};
    FrameLoopSetup setup{.pauses = pauses, .last_event_frame = last_event_frame, .output_width = out_w,
                         .output_height = out_h, .progress = &p};
    auto compose = [&](const SourceFrame& frame, std::uint64_t f, Canvas& canvas) -> Result<Composed> {
      EXPECT_EQ(frame.image.width, 32u);
      composed.push_back(f);
      // Compose sets the canvas size itself; it may differ from the encoder's, and the loop then
      // scales the picture.
      if (auto s = canvas.reshape(canvas_w, canvas_h); !s) return fail(std::move(s.error()));
      canvas.fill(rgba_word(0, 0, 255));
      return Composed::drawn;
    };
    auto frames = run_frame_loop(*decoder, *encoder, setup, compose, timings);
    if (!frames) return frames;
    // finish() consumes the encoder and completes out.mp4; a failure here replaces the frame
    // count.
    if (auto s = std::move(*encoder).finish(); !s) return fail(std::move(s.error()));
    return frames;
  }
};

TEST(FrameLoop, DropsPausedFramesAndNumbersOutputFramesFromZero) {
  Loop loop;
  // Ranges include their start and exclude their end: {10, 20} drops frames 10 to 19, and {59, 70}
  // drops just frame 59 because the video ends there.
  auto frames = loop.run({{10, 20}, {59, 70}}, 0, 48, 32, 48, 32);
  ASSERT_TRUE(frames) << frames.error().chain();
  EXPECT_EQ(*frames, 49u);  // 60 - 10 - 1
  ASSERT_EQ(loop.composed.size(), 49u);
  EXPECT_EQ(loop.composed.front(), 0u);
  EXPECT_EQ(loop.composed.back(), 48u);
  EXPECT_TRUE(loop.progress.empty());  // no events: no percentages
  auto facts = testing::probe_video(loop.dir / "out.mp4");
  EXPECT_EQ(facts.frames, 49);
  EXPECT_EQ(facts.width, 48);
  EXPECT_GT(loop.timings.decode.count(), 0);
  EXPECT_GT(loop.timings.encode_write.count(), 0);
}

TEST(FrameLoop, ProgressEveryFiftyFramesCappedAtTheLastEventFrame) {
  Loop loop;
  // 60 frames reach the fifty-frame mark once. 50 of 40 would be 125%, capped at 100%; below, 50
  // of 200 gives 25%.
  auto frames = loop.run({}, 40, 16, 16, 16, 16);
  ASSERT_TRUE(frames) << frames.error().chain();
  EXPECT_EQ(loop.progress, (std::vector<std::string>{"s · 100%"}));

  Loop longer;
  ASSERT_TRUE(longer.run({}, 200, 16, 16, 16, 16));
  EXPECT_EQ(longer.progress, (std::vector<std::string>{"s · 25%"}));
}

TEST(FrameLoop, CanvasOfAnotherSizeIsResizedToTheOutput) {
  Loop loop;
  auto frames = loop.run({}, 0, 40, 30, 64, 48);
  ASSERT_TRUE(frames) << frames.error().chain();
  auto facts = testing::probe_video(loop.dir / "out.mp4");
  EXPECT_EQ(facts.width, 64);
  EXPECT_EQ(facts.height, 48);
  EXPECT_EQ(facts.frames, 60);
}

TEST(FrameLoop, ComposeErrorEndsTheLoop) {
  TempDir dir;
  testing::make_video(dir / "in.mov", 16, 16, 30, 1.0);
  auto decoder = VideoDecoder::open((dir / "in.mov").string(), 30);
  ASSERT_TRUE(decoder);
  auto encoder = FfmpegEncoder::spawn(EncoderSettings{.width = 16, .height = 16}, (dir / "o.mp4").string());
  ASSERT_TRUE(encoder);
  RenderTimings timings;
  int calls = 0;
  auto r = run_frame_loop(*decoder, *encoder, FrameLoopSetup{.output_width = 16, .output_height = 16},
                          [&](const SourceFrame&, std::uint64_t, Canvas&) -> Result<Composed> {
                            ++calls;
                            return fail("compose broke");
                          },
                          timings);
  // The error comes back with its text unchanged, and compose is not called again although the
  // one-second video has more frames.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().chain(), "compose broke");
  EXPECT_EQ(calls, 1);
}

// An ffmpeg that stores the encoder's raw input and decodes with the real one.
void write_raw_capturing_ffmpeg(const std::filesystem::path& dir, const std::string& encoder_body) {
  // Encoder calls are told apart by pipe:0 among their arguments. The shell loop leaves the last
  // argument, the output path, in out for encoder_body. Other calls go to ffmpeg by absolute path,
  // since the plain name would find this script again.
  testing::write_script(dir, "ffmpeg",
                        "case \"$*\" in\n"
                        "  *pipe:0*) for a; do out=\"$a\"; done; " +
                            encoder_body +
                            " ;;\n"
                            "  *) exec /usr/bin/ffmpeg \"$@\" ;;\n"
                            "esac\n");
}

// Overlapped or in sequence, and with a composition that leaves its canvas
// alone when the picture repeats (the planes written before are written
// again), the encoder gets the same frames.
TEST(FrameLoop, OverlappedSequentialAndRepeatingLoopsWriteTheSameFrames) {
  TempDir dir;
  testing::make_video(dir / "in.mov", 40, 30, 30, 2.0, "testsrc2");
  write_raw_capturing_ffmpeg(dir.path(), "cat > \"$out\"");
  testing::PathPrepend path(dir.path());
  // Drops four frames, 5 to 8, which leaves 60 - 4 = 56.
  std::vector<PauseRange> pauses{{5, 9}};
  struct Case {
    bool overlap, repeats;
    const char* name;
  };
  const Case cases[] = {{true, false, "overlap.raw"}, {false, false, "sequential.raw"},
                        {true, true, "overlap-repeats.raw"}, {false, true, "sequential-repeats.raw"}};
  for (const Case& c : cases) {
    auto decoder = VideoDecoder::open((dir / "in.mov").string(), 30);
    ASSERT_TRUE(decoder) << decoder.error().chain();
    auto out = dir / c.name;
    auto encoder = FfmpegEncoder::spawn(EncoderSettings{.width = 20, .height = 16}, out.string());
    ASSERT_TRUE(encoder);
    RenderTimings timings;
    // Each output frame carries its number over three (the picture holds
    // for three frames) and a bit of the first of those source pictures.
    std::uint8_t a = 0, b = 0;
    auto compose = [&](const SourceFrame& frame, std::uint64_t f, Canvas& canvas) -> Result<Composed> {
      // a and b are refreshed on frames 0, 3, 6 and so on. A case that does not repeat redraws the
      // same three values on the two frames between, which makes its bytes equal to those of a
      // case that returns repeated.
      if (f % 3 == 0) {
        a = frame.image.data[0];
        b = frame.image.data[4000];
      } else if (c.repeats) {
        return Composed::repeated;
      }
      if (auto s = canvas.reshape(30, 20); !s) return fail(std::move(s.error()));
      canvas.fill(rgba_word(static_cast<std::uint8_t>(f / 3), a, b));
      return Composed::drawn;
    };
    auto frames = run_frame_loop(
        *decoder, *encoder,
        FrameLoopSetup{.pauses = pauses, .output_width = 20, .output_height = 16, .overlap_io = c.overlap}, compose,
        timings);
    ASSERT_TRUE(frames) << frames.error().chain();
    EXPECT_EQ(*frames, 56u);
    ASSERT_TRUE(std::move(*encoder).finish());
  }
  const std::string first = testing::read_file(dir / cases[0].name);
  // One 4:2:0 frame takes 20 * 16 * 3 / 2 = 480 bytes, so 56 frames make 26880.
  EXPECT_EQ(first.size(), 56u * 20 * 16 * 3 / 2);
  // Compared inside EXPECT_TRUE so that a mismatch does not print whole raw files.
  for (const Case& c : cases) EXPECT_TRUE(testing::read_file(dir / c.name) == first) << c.name;
}

// SIGPIPE is ignored because writing to an encoder that has exited would otherwise kill the test
// process; ignored, the write fails with an error the loop can return.
TEST(FrameLoop, EncoderDeathEndsTheLoopWithWhatItSaid) {
  ::signal(SIGPIPE, SIG_IGN);
  TempDir dir;
  testing::make_video(dir / "in.mov", 64, 48, 30, 2.0);
  write_raw_capturing_ffmpeg(dir.path(), "echo 'Invalid argument' >&2; exit 1");
  testing::PathPrepend path(dir.path());
  // Also when every frame after the first repeats it: a repeat asks for no
  // new buffer, and must still hear of the failure.
  for (bool overlap : {true, false})
    for (bool repeats : {false, true}) {
      auto decoder = VideoDecoder::open((dir / "in.mov").string(), 30);
      ASSERT_TRUE(decoder);
      // A 640 x 480 frame is 460800 bytes of YUV, well beyond a default Linux pipe buffer, so a
      // write cannot simply be buffered while the script exits without reading.
      auto encoder = FfmpegEncoder::spawn(EncoderSettings{.width = 640, .height = 480}, (dir / "o.mp4").string());
      ASSERT_TRUE(encoder);
      RenderTimings timings;
      auto compose = [&](const SourceFrame&, std::uint64_t f, Canvas& canvas) -> Result<Composed> {
        // Frame 0 has to be drawn, as there are no earlier planes to repeat.
        if (repeats && f > 0) return Composed::repeated;
        if (auto s = canvas.reshape(640, 480); !s) return fail(std::move(s.error()));
        return Composed::drawn;
      };
      auto r = run_frame_loop(*decoder, *encoder,
                              FrameLoopSetup{.output_width = 640, .output_height = 480, .overlap_io = overlap},
                              compose, timings);
      ASSERT_FALSE(r) << overlap << repeats;
      EXPECT_EQ(r.error().chain(),
                "failed to write frame to ffmpeg: ffmpeg exited with status: exit status: 1: Invalid argument")
          << overlap << repeats;
    }
}

// Compares with and without bands, at odd sizes where chroma samples on the edge cover fewer than
// four pixels, and at heights with few rows to share out.
TEST(Yuv420Into, RowBandsGiveTheWholeFrameConversion) {
  RowBands bands(3);
  for (std::uint32_t w : {1u, 2u, 5u, 16u, 33u, 100u})
    for (std::uint32_t h : {1u, 3u, 8u, 17u, 40u})
      for (RowBands* b : {static_cast<RowBands*>(nullptr), &bands}) {
        Canvas c = *Canvas::create(w, h);
        for (std::size_t i = 0; i < c.pixels.size(); ++i) c.pixels[i] = static_cast<std::uint8_t>(i * 7 + 1);
        std::vector<std::uint8_t> expected(yuv420_layout(w, h).size()), out(expected.size() + 16, 0xee);
        rgba_to_yuv420(c.pixels.data(), w, h, expected.data());
        expected.resize(out.size(), 0xee);  // nothing written past the frame
        rgba_to_yuv420_into(c, out, b);
        EXPECT_EQ(out, expected) << w << "x" << h << (b ? " banded" : "");
        if (!kCountsAllocations) continue;
        // The first conversion is not counted; repeating it with the same canvas and buffer has to
        // allocate nothing.
        testing::AllocationCount count;
        rgba_to_yuv420_into(c, out, b);
        EXPECT_EQ(count.count(), 0) << w << "x" << h << (b ? " banded" : "");
      }
}

}  // namespace
}  // namespace tapeloom

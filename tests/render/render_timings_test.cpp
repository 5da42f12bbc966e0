/*
 * Pins the text of the two timing reports, down to column widths and decimals. The tests fill in
 * stage durations, pass them with a frame count to a report function and check the returned
 * string. The inputs cover an ordinary render, a stage longer than the total, and zero time or
 * frames, where the divisions need a defined result.
 */
#include "render/render_timings.hpp"

#include <gtest/gtest.h>

namespace tapeloom {
namespace {

using std::chrono::milliseconds;

TEST(RenderTimingReport, RowsShowSecondsShareAndPerFrame) {
  // The five stages add up to 8 s of the 10 s total, so the remaining 2 s must appear as other.
  // For decode, 1500 of 10000 ms is 15.0%, and 1500 ms over 100 frames is 15.00 ms per frame.
  RenderTimings t{.decode = milliseconds(1500), .composite = milliseconds(3000), .downscale_rgb = milliseconds(500),
                  .encode_write = milliseconds(2000), .encode_flush = milliseconds(1000),
                  .total = milliseconds(10000)};
  EXPECT_EQ(render_timing_report(t, 100),
            "Render timing (100 frames, 10.00s total):\n"
            "  decode:          1.50s ( 15.0%)   15.00 ms/frame\n"
            "  composite:       3.00s ( 30.0%)   30.00 ms/frame\n"
            "  downscale+rgb:   0.50s (  5.0%)    5.00 ms/frame\n"
            "  encode write:    2.00s ( 20.0%)   20.00 ms/frame\n"
            "  encode flush:    1.00s ( 10.0%)\n"
            "  other:           2.00s ( 20.0%)");
}

TEST(RenderTimingReport, NoFramesAndStagesBeyondTheTotalGiveZeros) {
  RenderTimings t{.decode = milliseconds(20), .total = milliseconds(10)};
  // 20 ms of decoding in a 10 ms total would leave -10 ms; other() stops at zero, while the decode
  // share still prints as 200.0%.
  EXPECT_EQ(t.other(), Nanos{0});
  EXPECT_EQ(render_timing_report(t, 0),
            "Render timing (0 frames, 0.01s total):\n"
            "  decode:          0.02s (200.0%)    0.00 ms/frame\n"
            "  composite:       0.00s (  0.0%)    0.00 ms/frame\n"
            "  downscale+rgb:   0.00s (  0.0%)    0.00 ms/frame\n"
            "  encode write:    0.00s (  0.0%)    0.00 ms/frame\n"
            "  encode flush:    0.00s (  0.0%)\n"
            "  other:           0.00s (  0.0%)");
  EXPECT_TRUE(render_timing_report(RenderTimings{}, 0)
                  .starts_with("Render timing (0 frames, 0.00s total):\n  decode:          0.00s (  0.0%)    0.00"));
}

TEST(CompositeBreakdown, StagesShareTheCompositeWork) {
  std::array<Nanos, 9> stages{};
  // Filling the first and last slots ties the array order to the labels from src_crop to keyboard.
  // The total is the sum of the stages, so 750 of 1000 ms is 75.0%.
  stages[0] = milliseconds(250);
  stages[8] = milliseconds(750);
  EXPECT_EQ(composite_breakdown_report(stages, 50),
            "Composite breakdown (1.00s composite work, 50 frames):\n"
            "  src_crop:          0.25s ( 25.0%)    5.00 ms/frame\n"
            "  background:        0.00s (  0.0%)    0.00 ms/frame\n"
            "  chrome:            0.00s (  0.0%)    0.00 ms/frame\n"
            "  content_resize:    0.00s (  0.0%)    0.00 ms/frame\n"
            "  overlay:           0.00s (  0.0%)    0.00 ms/frame\n"
            "  rounded_corners:   0.00s (  0.0%)    0.00 ms/frame\n"
            "  masks:             0.00s (  0.0%)    0.00 ms/frame\n"
            "  cursor:            0.00s (  0.0%)    0.00 ms/frame\n"
            "  keyboard:          0.75s ( 75.0%)   15.00 ms/frame");
  EXPECT_NE(composite_breakdown_report({}, 0).find("  src_crop:          0.00s (  0.0%)    0.00 ms/frame"),
            std::string::npos);
}

}  // namespace
}  // namespace tapeloom

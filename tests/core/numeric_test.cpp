/*
 * Pins down the edge values of the number conversions, of the frame and millisecond arithmetic,
 * and of the text an Error builds from its context layers. The conversions are checked at NaN, at
 * the infinities, at ties and just past the target range, where an ordinary cast is undefined or
 * rounds differently. The tests are independent and keep no state between them.
 */
#include "core/numeric.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "core/error.hpp"

namespace tapeloom {
namespace {

TEST(SaturateCast, ClampsAndMapsNanToZero) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  EXPECT_EQ(saturate_cast<std::uint32_t>(std::nan("")), 0u);
  EXPECT_EQ(saturate_cast<std::uint32_t>(-5.0), 0u);
  EXPECT_EQ(saturate_cast<std::uint32_t>(1e20), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(saturate_cast<std::uint64_t>(inf), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(saturate_cast<std::int32_t>(-inf), std::numeric_limits<std::int32_t>::min());
  // saturate_cast drops the fraction toward zero, while round_to below takes halves away from
  // zero, so 2.5 gives 3 and -2.5 gives -3.
  EXPECT_EQ(saturate_cast<std::int32_t>(-2.9), -2);
  EXPECT_EQ(round_to<std::int32_t>(2.5), 3);
  EXPECT_EQ(round_to<std::int32_t>(-2.5), -3);
}

TEST(NarrowToF32, RoundsToNearestAndOverflowsToInfinity) {
  constexpr float fmax = std::numeric_limits<float>::max();
  constexpr float finf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(narrow_to_f32(0.1), 0.1f);
  EXPECT_EQ(narrow_to_f32(1e39), finf);
  EXPECT_EQ(narrow_to_f32(-1e39), -finf);
  EXPECT_EQ(narrow_to_f32(std::numeric_limits<double>::infinity()), finf);
  EXPECT_EQ(narrow_to_f32(std::numeric_limits<double>::max()), finf);
  // Above the largest float but nearer to it than to infinity.
  EXPECT_EQ(narrow_to_f32(double(fmax) + 0x1p102), fmax);
  EXPECT_EQ(narrow_to_f32(-(double(fmax) + 0x1p102)), -fmax);
  // Floats just below the maximum are 2^104 apart, so adding 2^103 lands exactly halfway to 2^128,
  // which a float cannot hold.
  EXPECT_EQ(narrow_to_f32(double(fmax) + 0x1p103), finf);  // the tie goes to infinity
  EXPECT_TRUE(std::isnan(narrow_to_f32(std::nan(""))));
  EXPECT_EQ(narrow_to_f32(1e-50), 0.0f);
}

// round_to_byte is the clamped std::round everywhere a blend can land:
// every tie, the doubles either side of each tie, a fine sweep and the ends.
TEST(RoundToByte, GivesTheClampedRoundOfEveryValue) {
  // NaN stays out of the value list because it would pass through the clamp, and casting it to an
  // integer is undefined. It gets its own check after the loops.
  auto reference = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0, 255.0)); };
  // 0.49999999999999994 is the largest double below 0.5: adding 0.5 and flooring would give 1,
  // where the right answer is 0.
  std::vector<double> values{0.0, -0.0, -0.4, -0.5, -3.0, 0.49999999999999994, 0.5, 254.5, 254.49999999999997,
                             255.0, 255.4, 255.5, 300.0, 1e300, std::numeric_limits<double>::infinity()};
  for (int k = -2; k <= 257; ++k) {
    const double tie = k + 0.5;
    values.insert(values.end(), {tie, std::nextafter(tie, -1e9), std::nextafter(tie, 1e9), double(k)});
  }
  // Steps of 1/1024 cover 0 to 260, and the small offset keeps the samples off the exact ties
  // tested above.
  for (int k = 0; k <= 260 * 1024; ++k) values.push_back(k / 1024.0 + 1e-7);
  for (double v : values) ASSERT_EQ(round_to_byte(v), reference(v)) << std::hexfloat << v;
  EXPECT_EQ(round_to_byte(std::numeric_limits<double>::quiet_NaN()), 0);
  EXPECT_EQ(round_to_byte(-std::numeric_limits<double>::infinity()), 0);
}

// Frames are ms * fps / 1000, rounded to nearest. The largest 64-bit ms at 60 fps comes to
// 1106804644422573096.9, hence the final 7 in the expected value.
TEST(FrameArithmetic, RoundsAndNeverOverflows) {
  EXPECT_EQ(frame_for_ms(1000, 30), 30u);
  EXPECT_EQ(frame_for_ms(16, 30), 0u);   // 480 + 500 < 1000
  EXPECT_EQ(frame_for_ms(17, 30), 1u);   // 510 + 500 >= 1000
  // ms * fps overflows 64 bits here; the result must not wrap.
  EXPECT_EQ(frame_for_ms(std::numeric_limits<std::uint64_t>::max(), 60), 1106804644422573097u);
  // 45 * 1000 / 30 is 1500. A rate of 0 gives 0 instead of a division by zero.
  EXPECT_EQ(ms_for_frame(45, 30), 1500u);
  EXPECT_EQ(ms_for_frame(45, 0), 0u);
}

TEST(ErrorChain, ContextLayersPrintOutermostFirst) {
  Error e = Error::sys("X11 connect failed", ECONNREFUSED).context("capture start");
  EXPECT_EQ(e.chain(), "capture start: X11 connect failed: Connection refused");
  EXPECT_FALSE(e.is_user());
  // The user flag survives an added context, but user_message leaves the "record" layer out.
  Error u = Error::user("no scripts\nhelp: pass a path").context("record");
  EXPECT_TRUE(u.is_user());
  EXPECT_EQ(u.user_message(), "no scripts\nhelp: pass a path");
}

}  // namespace
}  // namespace tapeloom

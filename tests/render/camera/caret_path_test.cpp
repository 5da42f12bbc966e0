#include "render/camera/caret_path.hpp"

#include <gtest/gtest.h>

namespace tapeloom {
namespace {

MetadataEvent caret(std::uint64_t frame, double x, double y) { return events::CaretMove{.frame = frame, .x = x, .y = y}; }
MetadataEvent type_start(std::uint64_t frame) {
  return events::FollowTypeStart{.frame = frame, .zoom = Framing::close_up};
}
MetadataEvent type_stop(std::uint64_t frame) { return events::FollowTypeStop{.frame = frame}; }

double x_at(const std::vector<CaretSample>& path, std::uint64_t f) { return interpolate_path_at(path, f)->x; }

TEST(FollowCaretPath, SmoothsEachStretchOfTypingOnItsOwn) {
  // Two fields: the caret runs right along the first (y 0.3), then starts
  // again far to the left in the second (y 0.5).
  std::vector<MetadataEvent> events{type_start(10)};
  for (int i = 0; i < 8; ++i) events.push_back(caret(12 + 2 * i, 0.40 + 0.01 * i, 0.3));
  events.push_back(type_stop(30));
  events.push_back(type_start(50));
  for (int i = 0; i < 8; ++i) events.push_back(caret(52 + 2 * i, 0.10 + 0.01 * i, 0.5));
  events.push_back(type_stop(70));
  const std::vector<CaretSample> path = follow_caret_path(events);

  // Inside the first stretch the mean of five reaches no sample of the
  // second: the caret never turns back toward the second field.
  for (std::uint64_t f = 12; f < 49; ++f) EXPECT_LE(x_at(path, f), x_at(path, f + 1) + 1e-12) << f;
  // It rests at the first stretch's end until the cue that begins the next,
  // and is at the second stretch's start from that cue on.
  const double end_of_first = (0.45 + 0.46 + 0.47) / 3;
  EXPECT_NEAR(x_at(path, 26), end_of_first, 1e-12);
  EXPECT_NEAR(x_at(path, 49), end_of_first, 1e-12);
  EXPECT_NEAR(interpolate_path_at(path, 49)->y, 0.3, 1e-12);
  const double start_of_second = (0.10 + 0.11 + 0.12) / 3;
  EXPECT_NEAR(x_at(path, 50), start_of_second, 1e-12);
  EXPECT_NEAR(interpolate_path_at(path, 51)->y, 0.5, 1e-12);
  // The middle of a stretch is the plain mean of five.
  EXPECT_NEAR(x_at(path, 20), 0.44, 1e-12);
}

TEST(FollowCaretPath, KeepsTheSamplesOfASingleStretchAndHasNoneWithoutCarets) {
  const MetadataEvent one[] = {type_start(0), caret(3, 0.2, 0.2), caret(5, 0.4, 0.2), type_stop(9)};
  const std::vector<CaretSample> path = follow_caret_path(one);
  ASSERT_EQ(path.size(), 2u);
  EXPECT_EQ(path[0].frame, 3u);
  EXPECT_NEAR(path[0].x, 0.3, 1e-12);
  EXPECT_EQ(path[1].frame, 5u);
  const MetadataEvent none[] = {type_start(0), type_stop(9)};
  EXPECT_TRUE(follow_caret_path(none).empty());
  // A stretch that begins in the frame its predecessor ended adds no frames out of order.
  const MetadataEvent tight[] = {type_start(0), caret(3, 0.2, 0.2), type_stop(3), type_start(3), caret(3, 0.6, 0.6)};
  const std::vector<CaretSample> joined = follow_caret_path(tight);
  for (std::size_t i = 1; i < joined.size(); ++i) EXPECT_LE(joined[i - 1].frame, joined[i].frame);
  EXPECT_NEAR(x_at(joined, 4), 0.6, 1e-12);
}

}  // namespace
}  // namespace tapeloom

/*
 * Checks how the two end colours of the status band are chosen, from pixels to the finished
 * gradient. The sampler reduces the top rows of a canvas to one colour, update_status_bar_auto
 * feeds a left and right sample through a debouncing StatusBarState, and status_band_color mixes
 * the pair that is shown. Timed records pin that state to a colour or release it to sampling
 * again. State and record cursor are changed in place by each call, so the tests depend on calls
 * being made in frame order.
 */
#include "render/window/status_bar.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "render/pixel_fixtures.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

using testing::canvas_from;
using testing::solid_canvas;

// Equal channels turn a colour distance into one number: grey(50) and grey(74) are 24 apart on
// every channel. Alpha stays at rgba_word's default, opaque.
constexpr std::uint32_t grey(std::uint8_t v) { return rgba_word(v, v, v); }

// A state that has shown (shown_l, shown_r) and sampled (prev_l, prev_r).
StatusBarState following(std::uint32_t shown_l, std::uint32_t shown_r, std::uint32_t prev_l, std::uint32_t prev_r) {
  // fixed and resample keep their defaults, so an update of this state goes through the debounce
  // instead of a shortcut.
  StatusBarState s;
  // Without this the next samples would count as the first ones and be shown at once, whatever the
  // previous pair was.
  s.initialised = true;
  s.shown_left = shown_l;
  s.shown_right = shown_r;
  s.previous_left = prev_l;
  s.previous_right = prev_r;
  return s;
}

TEST(StatusBarState, StartsFixedOnAConfiguredColourElseAutomatic) {
  const StatusBarState fixed = StatusBarState::initial(StatusBarBg::rgba(1, 2, 3, 200));
  EXPECT_TRUE(fixed.fixed);
  EXPECT_TRUE(fixed.initialised);
  EXPECT_EQ(fixed.shown_left, rgba_word(1, 2, 3, 200));
  EXPECT_EQ(fixed.shown_right, rgba_word(1, 2, 3, 200));
  // Off starts out exactly like automatic: black, not fixed, and waiting for a first sample.
  for (const StatusBarBg& bg : {StatusBarBg::automatic(), StatusBarBg::off()}) {
    const StatusBarState s = StatusBarState::initial(bg);
    EXPECT_FALSE(s.fixed);
    EXPECT_FALSE(s.initialised);
    EXPECT_EQ(s.shown_left, kOpaqueBlack);
    EXPECT_FALSE(s.previous_left.has_value());
    // The limits in the debounce table below rest on these two: a move under 8 is steady, and
    // colours or moves up to 24 apart are alike.
    EXPECT_EQ(s.stability_threshold, 8);
    EXPECT_EQ(s.change_threshold, 24);
  }
}

TEST(StatusBarState, DebounceFollowsTheRules) {
  const std::uint32_t A = grey(100), B = grey(180);
  struct Case {
    std::string name;
    StatusBarState before;
    std::uint32_t left, right;
    std::uint32_t shown_left, shown_right;
  };
  StatusBarState fresh;
  StatusBarState fixed = StatusBarState::initial(StatusBarBg::rgba(9, 9, 9));
  // Fixed but holding only the default black: fixed has to win over the rule that first samples
  // are shown.
  StatusBarState fixed_uninitialised;
  fixed_uninitialised.fixed = true;
  StatusBarState resample = following(A, A, grey(0), grey(255));
  resample.resample = true;
  // Initialised yet with no previous pair, so there is nothing to measure a move against and black
  // stays.
  StatusBarState no_samples;
  no_samples.initialised = true;
  // Two ways lead to adoption. If both ends moved less than 8, the new pair must be at most 24
  // apart. If both moved 8 or more, the moves themselves must be at most 24 apart: from 50/50 to
  // 150/126 the moves are 100 and 76, so the pair is taken, while 150/125 gives 100 and 75 and A
  // stays. Otherwise the shown pair is kept.
  const Case cases[] = {
      {"the first samples are shown", fresh, grey(10), grey(20), grey(10), grey(20)},
      {"a fixed colour ignores samples", fixed, grey(10), grey(10), grey(9), grey(9)},
      {"an uninitialised fixed state keeps its colours", fixed_uninitialised, grey(10), grey(10), kOpaqueBlack,
       kOpaqueBlack},
      {"resample adopts at once, however unsteady", resample, grey(10), grey(200), grey(10), grey(200)},
      {"without previous samples nothing is adopted", no_samples, grey(10), grey(10), kOpaqueBlack, kOpaqueBlack},
      {"a steady uniform header is adopted", following(A, A, grey(50), grey(52)), grey(55), grey(50), grey(55),
       grey(50)},
      {"a steady header 24 apart counts as uniform", following(A, A, grey(50), grey(74)), grey(50), grey(74), grey(50),
       grey(74)},
      {"a steady two-tone header keeps the colours shown", following(A, B, grey(50), grey(75)), grey(50), grey(75), A,
       B},
      {"a move of 7 still counts as steady", following(A, A, grey(50), grey(50)), grey(57), grey(57), grey(57),
       grey(57)},
      {"both ends scrolling alike are followed", following(A, A, grey(50), grey(60)), grey(150), grey(160), grey(150),
       grey(160)},
      {"a change of 8 at both ends is a change, followed when alike", following(A, A, grey(50), grey(200)), grey(58),
       grey(208), grey(58), grey(208)},
      {"ends changing 24 apart still count as alike", following(A, A, grey(50), grey(50)), grey(150), grey(126),
       grey(150), grey(126)},
      {"ends changing 25 apart do not", following(A, A, grey(50), grey(50)), grey(150), grey(125), A, A},
      {"a change at one end only is not adopted", following(A, A, grey(50), grey(50)), grey(200), grey(50), A, A},
      {"channels are compared one by one", following(A, A, rgba_word(50, 50, 50), rgba_word(50, 50, 50)),
       rgba_word(150, 50, 50), rgba_word(50, 50, 150), A, A},
      {"alpha is ignored", following(A, A, grey(50), grey(50)), rgba_word(50, 50, 50, 0), grey(50),
       rgba_word(50, 50, 50, 0), grey(50)},
  };
  for (const Case& c : cases) {
    // The update changes the state, so it works on a copy and the table stays constant.
    StatusBarState s = c.before;
    const auto shown = update_status_bar_auto(s, c.left, c.right);
    EXPECT_EQ(shown.first, c.shown_left) << c.name;
    EXPECT_EQ(shown.second, c.shown_right) << c.name;
    EXPECT_EQ(s.shown_left, c.shown_left) << c.name;
    EXPECT_TRUE(s.initialised) << c.name;
    // resample lasts for one update; left set, it would switch the debounce off for good.
    EXPECT_FALSE(s.resample) << c.name;
    EXPECT_EQ(s.previous_left, c.left) << c.name;  // samples are always recorded
    EXPECT_EQ(s.previous_right, c.right) << c.name;
  }
}

TEST(StatusBarState, ScrollingContentDoesNotFlickerTheBand) {
  // A white header, then content of changing colours passing under one end.
  StatusBarState s = StatusBarState::initial(StatusBarBg::automatic());
  const std::uint32_t white = grey(255);
  // The first update shows white at once; the loop then has something to hold on to.
  update_status_bar_auto(s, white, white);
  // The left end jumps by at least 50 each time (90 to 140 is the smallest) while the right stays
  // put, so every step is a change at one end only.
  for (std::uint8_t v : {30, 200, 90, 140, 10}) {
    const auto shown = update_status_bar_auto(s, grey(v), white);
    EXPECT_EQ(shown.first, white);
    EXPECT_EQ(shown.second, white);
  }
}

TEST(StatusBarRecords, AreSortedByFrameAndApplyInOrder) {
  // Out of frame order and with an unrelated event between, so both filtering and sorting show.
  // The two records for frame 10 must keep their order here, because the later one wins.
  const std::vector<MetadataEvent> events{
      events::StatusBarColor{30, std::nullopt},
      events::KeyCombo{5, {"a"}},
      events::StatusBarColor{10, events::Rgba8{1, 2, 3, 255}},
      events::StatusBarColor{10, events::Rgba8{4, 5, 6, 128}},
  };
  const std::vector<StatusBarRecord> records = status_bar_colors(events);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0], (StatusBarRecord{10, rgba_word(1, 2, 3, 255)}));
  EXPECT_EQ(records[1], (StatusBarRecord{10, rgba_word(4, 5, 6, 128)}));
  EXPECT_EQ(records[2], (StatusBarRecord{30, std::nullopt}));

  StatusBarState s = StatusBarState::initial(StatusBarBg::automatic());
  // Index of the first record not yet applied. The caller keeps it between calls, so no record is
  // applied twice.
  std::size_t next = 0;
  apply_status_bar_records(records, next, 9, s);
  EXPECT_EQ(next, 0u);
  EXPECT_FALSE(s.fixed);
  apply_status_bar_records(records, next, 10, s);
  // One call takes both records of frame 10, and the second one's colour remains.
  EXPECT_EQ(next, 2u);
  EXPECT_TRUE(s.fixed);
  EXPECT_EQ(s.shown_left, rgba_word(4, 5, 6, 128));
  // While fixed, samples change nothing.
  EXPECT_EQ(update_status_bar_auto(s, grey(1), grey(2)).first, rgba_word(4, 5, 6, 128));
  apply_status_bar_records(records, next, 29, s);
  EXPECT_TRUE(s.fixed);
  // A record without a colour: the very next frame's samples show, even an
  // unsteady two-tone pair.
  apply_status_bar_records(records, next, 31, s);
  // Frame 30 was skipped, yet its record is applied at 31: a record is due from its frame onwards.
  EXPECT_EQ(next, 3u);
  EXPECT_FALSE(s.fixed);
  EXPECT_TRUE(s.resample);
  const auto shown = update_status_bar_auto(s, grey(7), grey(250));
  EXPECT_EQ(shown.first, grey(7));
  EXPECT_EQ(shown.second, grey(250));
}

TEST(StatusBarTrack, StartsFromTheConfiguredColourAndAppliesRecordsAsFramesPass) {
  const std::vector<MetadataEvent> events{events::StatusBarColor{4, events::Rgba8{1, 2, 3, 255}},
                                          events::StatusBarColor{8, std::nullopt}};
  const StatusBarTrack track = build_status_bar_track(events, StatusBarBg::rgba(9, 9, 9));
  // Starts out default; the first status_bar_at call has to put the track's configured colour into
  // it.
  StatusBarProgress progress;
  EXPECT_EQ(status_bar_at(track, 0, progress).shown_left, grey(9));  // the configured colour
  EXPECT_TRUE(progress.state.fixed);
  EXPECT_EQ(status_bar_at(track, 5, progress).shown_left, rgba_word(1, 2, 3));
  StatusBarState& at8 = status_bar_at(track, 8, progress);
  // A record without a colour releases the configured colour too, not just one set by an earlier
  // record.
  EXPECT_FALSE(at8.fixed);
  EXPECT_TRUE(at8.resample);
  EXPECT_EQ(&at8, &progress.state);  // the composition samples into the plan's own state
  EXPECT_EQ(progress.next, 2u);
}

TEST(StatusBarSampler, TakesTheChannelMediansOfTheTopRows) {
  // Column 0 red, the rest blue; a window at x = 0 reads columns -2..2 as
  // 0, 0, 0, 1, 2: three red columns of five.
  const Canvas page = canvas_from(20, 10, [](std::uint32_t x, std::uint32_t) {
    return x == 0 ? rgba_word(255, 0, 0) : rgba_word(0, 0, 255);
  });
  EXPECT_EQ(sample_status_bar_color(page, 0, 2), rgba_word(255, 0, 0));
  // One column further the window reads 0, 0, 1, 2, 3: two red of five, so the median turns blue.
  EXPECT_EQ(sample_status_bar_color(page, 1, 2), rgba_word(0, 0, 255));
  // Past the right edge the last column repeats.
  EXPECT_EQ(sample_status_bar_color(page, 25, 3), rgba_word(0, 0, 255));

  // Rows below the fifth do not count; channels take their medians apart.
  const Canvas rows = canvas_from(8, 40, [](std::uint32_t x, std::uint32_t y) {
    // 35 of the 40 rows are white, so counting them would pull every median to 255.
    if (y >= 5) return rgba_word(255, 255, 255);
    // Alpha 0 here against 255 in the expected colour: the sample is opaque whatever the page's
    // alpha.
    return x % 2 ? rgba_word(10, 200, 30, 0) : rgba_word(20, 100, 60, 0);
  });
  // Columns 2..6: even, odd, even, odd, even: medians of (20,10,20,10,20) etc.
  EXPECT_EQ(sample_status_bar_color(rows, 4, 2), rgba_word(20, 100, 60, 255));

  // An image lower than five rows repeats its last row.
  const Canvas low = canvas_from(4, 2, [](std::uint32_t, std::uint32_t y) { return y == 0 ? grey(0) : grey(90); });
  // The five rows read are 0, 1, 1, 1, 1, so four of five values are 90.
  EXPECT_EQ(sample_status_bar_color(low, 1, 1), grey(90));

  // No pixel exists that could be repeated, so the result falls back to black.
  EXPECT_EQ(sample_status_bar_color(Canvas{}, 3, 2), kOpaqueBlack);
}

TEST(StatusBarSampler, AHugeWindowIsCountedNotWalked) {
  const Canvas page = solid_canvas(50, 5, grey(77));
  const auto cpu = testing::thread_cpu_time();
  // The window spans columns -8,000,000,000 to 0, all standing for column 0. The centre does not
  // fit in 32 bits. CPU time of this thread is measured, so load from other processes does not
  // count against the limit.
  EXPECT_EQ(sample_status_bar_color(page, -4'000'000'000LL, 4'000'000'000u), grey(77));
  EXPECT_LT(testing::thread_cpu_time() - cpu, std::chrono::seconds(5)) << "a walk over the whole window";
}

TEST(StatusBand, GradientRunsBetweenTheEndsWithTheirAlphaApplied) {
  const std::uint32_t L = rgba_word(200, 100, 0, 255), R = rgba_word(0, 100, 255, 128);
  EXPECT_EQ(status_band_color(L, R, 0.0), rgba_word(200, 100, 0));
  // 255 * 128 / 255 = 128 and 100 * 128 / 255 = 50.2 -> 50 (floored).
  EXPECT_EQ(status_band_color(L, R, 1.0), rgba_word(0, 50, 128));
  // Alpha is applied to each end before mixing: halfway between (200, 100, 0) and (0, 50, 128)
  // lies (100, 75, 64). Mixing first and applying alpha afterwards would give other numbers.
  EXPECT_EQ(status_band_color(L, R, 0.5), rgba_word(100, 75, 64));
}

}  // namespace
}  // namespace tapeloom

#include "render/remap.hpp"

#include <gtest/gtest.h>

namespace tapeloom {
namespace {

MetadataEvent start(std::uint64_t f) { return events::PauseStart{.frame = f}; }
MetadataEvent stop(std::uint64_t f) { return events::PauseStop{.frame = f}; }
MetadataEvent nav(std::uint64_t f) { return events::Navigated{.frame = f}; }
MetadataEvent caret(std::uint64_t f) { return events::CaretMove{.frame = f}; }
MetadataEvent scroll(std::uint64_t f) { return events::ScrollGesture{.frame = f}; }

std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs(const std::vector<PauseRange>& ranges) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (auto& r : ranges) out.emplace_back(r.start, r.end);
  return out;
}

using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

TEST(PauseRanges, PairsStartsWithStopsIgnoringStrays) {
  struct Case {
    const char* name;
    std::vector<MetadataEvent> events;
    std::uint64_t last;
    Pairs ranges;
  } cases[] = {
      {"one pause", {start(100), stop(160)}, 200, {{100, 160}}},
      {"two pauses", {start(100), stop(160), start(300), stop(310)}, 400, {{100, 160}, {300, 310}}},
      {"unterminated", {nav(10), start(50)}, 90, {{50, 90}}},
      {"unterminated at the last record", {nav(10), start(90)}, 90, {{90, 90}}},
      {"second start ignored", {start(10), start(20), stop(30)}, 30, {{10, 30}}},
      {"stray stop ignored", {stop(5), start(10), stop(30)}, 30, {{10, 30}}},
      {"stop before its start dropped", {start(50), stop(40), nav(60)}, 60, {}},
      {"none", {nav(1)}, 1, {}},
  };
  for (auto& c : cases) EXPECT_EQ(pairs(pause_ranges(c.events, c.last)), c.ranges) << c.name;
}

TEST(RemapFrame, FramesAfterAPauseMoveBackInsideOnesMoveToItsEnd) {
  std::vector<PauseRange> one{{100, 160}};
  struct Case {
    std::uint64_t in;
    std::optional<std::uint64_t> out;
  } single[] = {{99, 99}, {100, 100}, {130, 100}, {159, 100}, {160, 100}, {200, 140}};
  for (auto& c : single) EXPECT_EQ(remap_frame(c.in, one), c.out) << c.in;

  std::vector<PauseRange> two{{100, 160}, {300, 310}};
  EXPECT_EQ(remap_frame(305, two), 240u);
  EXPECT_EQ(remap_frame(400, two), 330u);
  EXPECT_EQ(remap_frame(0, two), 0u);

  std::vector<PauseRange> chained{{10, 20}, {20, 30}};
  EXPECT_EQ(remap_frame(15, chained), std::nullopt);  // its pause ends inside the next one
  EXPECT_EQ(remap_frame(25, chained), 10u);
}

TEST(RemapPausedEvents, DropsPauseRecordsAndPausedCaretAndScrollKeepsFramelessOnes) {
  std::vector<MetadataEvent> in{
      events::Config{},       nav(99),     start(100), caret(130),         scroll(140), nav(130),
      stop(160),              nav(160),    caret(200), events::VoiceoverMeta{}, nav(200),
  };
  auto ranges = pause_ranges(in, last_event_frame(in));
  auto out = remap_paused_events(in, ranges);
  std::vector<std::string_view> tags;
  std::vector<std::optional<std::uint64_t>> frames;
  for (auto& e : out) {
    tags.push_back(metadata_tag(e));
    frames.push_back(event_frame(e));
  }
  EXPECT_EQ(tags, (std::vector<std::string_view>{"config", "navigated", "navigated", "navigated", "caret_move",
                                                 "voiceover_meta", "navigated"}));
  EXPECT_EQ(frames, (std::vector<std::optional<std::uint64_t>>{std::nullopt, 99, 100, 100, 140, std::nullopt, 140}));

  // Without ranges only the pause records go.
  auto unchanged = remap_paused_events(in, {});
  EXPECT_EQ(unchanged.size(), in.size() - 2);
  EXPECT_EQ(event_frame(unchanged[2]), 130u);
}

TEST(EventWithFrame, ReplacesOnlyTheFrame) {
  MetadataEvent e = events::KeyCombo{.frame = 7, .keys = {"Control", "c"}};
  MetadataEvent moved = event_with_frame(e, 3);
  EXPECT_EQ(std::get<events::KeyCombo>(moved).frame, 3u);
  EXPECT_EQ(std::get<events::KeyCombo>(moved).keys, (std::vector<std::string>{"Control", "c"}));
  MetadataEvent frameless = events::VoiceoverMeta{.subtitles = false};
  EXPECT_EQ(event_with_frame(frameless, 9), frameless);
  EXPECT_EQ(last_event_frame(std::vector<MetadataEvent>{frameless, e, nav(5)}), 7u);
  EXPECT_EQ(last_event_frame({}), 0u);
}

}  // namespace
}  // namespace tapeloom

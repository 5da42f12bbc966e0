/*
 * Paused stretches are cut out of a recording's timeline, and these tests follow that in its three
 * steps. pause_ranges pairs start and stop records into ordered, merged ranges; remap_frame moves
 * a frame number back by the paused time before it; remap_paused_events applies this to a list of
 * events and drops what must not survive a pause. The ranges have to come from the same events,
 * with last_event_frame supplying the end of a pause that never stops.
 */
#include "render/remap.hpp"

#include <gtest/gtest.h>

namespace tapeloom {
namespace {

MetadataEvent start(std::uint64_t f) { return events::PauseStart{.frame = f}; }
MetadataEvent stop(std::uint64_t f) { return events::PauseStop{.frame = f}; }
MetadataEvent nav(std::uint64_t f) { return events::Navigated{.frame = f}; }
MetadataEvent caret(std::uint64_t f) { return events::CaretMove{.frame = f}; }
MetadataEvent scroll(std::uint64_t f) { return events::ScrollGesture{.frame = f}; }
MetadataEvent geometry(std::uint64_t f) { return events::Geometry{.frame = f, .fps = 60}; }
MetadataEvent mask(std::uint64_t f) { return events::MaskCreate{.frame = f}; }
MetadataEvent keyframe(std::uint64_t f) { return events::MaskKeyframe{.frame = f}; }

// Plain pairs let a whole list of ranges be compared at once against the literals in the table.
std::vector<std::pair<std::uint64_t, std::uint64_t>> pairs(const std::vector<PauseRange>& ranges) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  for (auto& r : ranges) out.emplace_back(r.start, r.end);
  return out;
}

using Pairs = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

TEST(PauseRanges, PairsStartsWithStopsIgnoringStrays) {
  // The value last closes a pause that is still open. A stop before its start also closes the
  // pause: if the stop at 40 were merely skipped, the start at 50 would run on to 60 instead of
  // giving no range. Ranges that overlap or share a frame number are joined, so 0 to 35 and 35 to
  // 106 become 0 to 106, while 0 to 35 and 36 to 40 stay apart. A lone pause of no length, 90 to
  // 90, is kept.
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
      // A script that pauses again at the moment it resumes cuts one stretch.
      {"back to back", {start(0), stop(35), start(35), stop(106)}, 106, {{0, 106}}},
      {"back to back, the last unterminated", {start(0), stop(35), start(35)}, 90, {{0, 90}}},
      {"an empty pause at another's end", {start(0), stop(35), start(35), stop(35)}, 35, {{0, 35}}},
      {"overlapping (records out of order)", {start(50), stop(80), start(60), stop(100)}, 100, {{50, 100}}},
      {"one inside another", {start(10), stop(100), start(20), stop(30)}, 100, {{10, 100}}},
      {"in frame order", {start(300), stop(310), start(100), stop(160)}, 310, {{100, 160}, {300, 310}}},
      {"apart by one frame", {start(0), stop(35), start(36), stop(40)}, 40, {{0, 35}, {36, 40}}},
  };
  for (auto& c : cases) EXPECT_EQ(pairs(pause_ranges(c.events, c.last)), c.ranges) << c.name;
}

TEST(RemapFrame, FramesAfterAPauseMoveBackInsideOnesMoveToItsEnd) {
  // The pause removes 160 - 100 = 60 frames. Frames from 100 to 160 land on 100, and later ones
  // move back by 60, so 200 becomes 140. The end needs no special case, since 160 - 60 is 100 as
  // well.
  std::vector<PauseRange> one{{100, 160}};
  struct Case {
    std::uint64_t in;
    std::optional<std::uint64_t> out;
  } single[] = {{99, 99}, {100, 100}, {130, 100}, {159, 100}, {160, 100}, {200, 140}};
  for (auto& c : single) EXPECT_EQ(remap_frame(c.in, one), c.out) << c.in;

  std::vector<PauseRange> two{{100, 160}, {300, 310}};
  // Frame 305 lies in the second pause, so it takes that pause's start less the first pause's
  // length: 300 - 60 = 240. Frame 400 is after both and loses 60 + 10, giving 330.
  EXPECT_EQ(remap_frame(305, two), 240u);
  EXPECT_EQ(remap_frame(400, two), 330u);
  EXPECT_EQ(remap_frame(0, two), 0u);

}

// The frames and tags of what the remap keeps of `in`.
std::vector<std::pair<std::string_view, std::optional<std::uint64_t>>> remapped(const std::vector<MetadataEvent>& in) {
  // The tags are returned as views after the remapped events are gone, so metadata_tag must give
  // text that outlives the event.
  std::vector<std::pair<std::string_view, std::optional<std::uint64_t>>> out;
  for (const MetadataEvent& e : remap_paused_events(in, pause_ranges(in, last_event_frame(in))))
    out.emplace_back(metadata_tag(e), event_frame(e));
  return out;
}

// Whatever the pauses around it, a record other than a paused caret move or
// scroll gesture is kept; one made while paused shows at the first frame
// after the pause. Masks made one after another before the script's first
// action pause and resume back to back from the session's first frame.
TEST(RemapPausedEvents, KeepsTheSessionsGeometryAndEveryRecordMadeWhilePaused) {
  using Kept = std::vector<std::pair<std::string_view, std::optional<std::uint64_t>>>;
  // In the first case the pauses join into 0 to 106, so the masks land on 0 and the navigation at
  // 226 lands on 120. In the last case they join into 5 to 40. The caret move at 20, where the two
  // pauses meet, therefore counts as paused and is dropped, but the one at 40, the end of the
  // joined range, is kept and moves to 40 - 35 = 5.
  const struct Case {
    const char* name;
    std::vector<MetadataEvent> in;
    Kept kept;
  } cases[] = {
      {"two masks from the first frame",
       {geometry(0), events::Config{}, start(0), mask(2), keyframe(34), stop(35), start(35), mask(40), keyframe(105),
        stop(106), nav(226)},
       {{"geometry", 0}, {"config", std::nullopt}, {"mask_create", 0}, {"mask_keyframe", 0}, {"mask_create", 0},
        {"mask_keyframe", 0}, {"navigated", 120}}},
      {"three masks from the first frame",
       {geometry(0), start(0), stop(20), start(20), stop(45), start(45), mask(50), stop(70), nav(100)},
       {{"geometry", 0}, {"mask_create", 0}, {"navigated", 30}}},
      {"a pause to the end from the first frame", {geometry(0), start(0), nav(40), caret(41), nav(50)},
       {{"geometry", 0}, {"navigated", 0}, {"navigated", 0}}},
      {"a pause to the end after back-to-back ones", {geometry(0), start(0), stop(10), start(10), nav(30)},
       {{"geometry", 0}, {"navigated", 0}}},
      {"paused caret and scroll dropped between back-to-back pauses",
       {geometry(0), start(5), caret(20), stop(20), start(20), scroll(30), stop(40), caret(40)},
       {{"geometry", 0}, {"caret_move", 5}}},
  };
  for (const Case& c : cases) EXPECT_EQ(remapped(c.in), c.kept) << c.name;
}

TEST(RemapPausedEvents, DropsPauseRecordsAndPausedCaretAndScrollKeepsFramelessOnes) {
  // The one pause runs from 100 to 160. Of the eleven records, the start, the stop, the caret move
  // at 130 and the scroll at 140 go, which leaves seven. The navigations at 130 and 160 both land
  // on 100, and the records at 200 land on 140.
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
  // Index 2 is the caret move at 130, which was dropped above. With no range to fall into, it
  // stays and keeps its frame.
  EXPECT_EQ(event_frame(unchanged[2]), 130u);
}

TEST(EventWithFrame, ReplacesOnlyTheFrame) {
  MetadataEvent e = events::KeyCombo{.frame = 7, .keys = {"Control", "c"}};
  MetadataEvent moved = event_with_frame(e, 3);
  EXPECT_EQ(std::get<events::KeyCombo>(moved).frame, 3u);
  EXPECT_EQ(std::get<events::KeyCombo>(moved).keys, (std::vector<std::string>{"Control", "c"}));
  MetadataEvent frameless = events::VoiceoverMeta{.subtitles = false};
  // A record without a frame comes back unchanged instead of being given one.
  EXPECT_EQ(event_with_frame(frameless, 9), frameless);
  // The result is the highest frame, not that of the last record: 7 wins although the navigation
  // at 5 comes later. The record without a frame is passed over.
  EXPECT_EQ(last_event_frame(std::vector<MetadataEvent>{frameless, e, nav(5)}), 7u);
  EXPECT_EQ(last_event_frame({}), 0u);
}

}  // namespace
}  // namespace tapeloom

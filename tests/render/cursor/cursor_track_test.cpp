/*
 * Feeds short lists of hand-written metadata events to the track builders and compares what the
 * samplers return at chosen frames with values worked out by hand. Events become waypoints, cues,
 * drags, ripples and visibility changes, and the samplers turn a frame number into position, style
 * and visibility. Caret and visibility helpers are also called directly, so their rules can be
 * pinned down without a whole track. The last two tests go a layer up, to the per-frame cursor and
 * the frame plan, where active ripples are written into a buffer that the caller owns and must
 * keep alive.
 */
#include "render/cursor/cursor_track.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "render/frame_plan.hpp"

namespace tapeloom {
namespace {

// Both coordinates are set here, because an event with just one of them yields neither waypoint
// nor ripple. A test that needs a missing coordinate builds `events::Action` itself.
MetadataEvent click(std::uint64_t frame, double x, double y, std::string action = "click",
                    std::optional<std::string> style = std::nullopt) {
  return events::Action{.frame = frame, .action = std::move(action), .x = x, .y = y, .cursor_style = std::move(style)};
}

// The length is given in milliseconds. It becomes frames in `build_cursor_track` through the frame
// rate, so the same drag covers different frames at 30 and 60 fps.
MetadataEvent drag(std::uint64_t frame, Vec2 from, Vec2 to, std::uint64_t ms, DragCursor cursor = DragCursor::drag,
                   std::vector<CursorStop> stops = {}, std::optional<Easing> easing = std::nullopt) {
  return events::Drag{.frame = frame, .from = from, .to = to, .duration_ms = ms, .easing = easing, .cursor = cursor,
                      .cursor_stops = std::move(stops)};
}

TEST(CursorTrack, WithoutActionsTheCursorRestsAtTheCentre) {
  const CursorTrack t = build_cursor_track({}, 30);
  for (std::uint64_t f : {0u, 1u, 500u}) {
    const CursorMotion m = cursor_motion_at(t, f);
    ASSERT_TRUE(m.position);
    EXPECT_EQ(*m.position, (Vec2{0.5, 0.5}));
    EXPECT_EQ(m.style, kCursorDefault);
    EXPECT_TRUE(m.visible);
  }
}

TEST(CursorTrack, GlidesIntoEachClickOverAtMostTwelveFramesAndRests) {
  // From the centre (frame 0) to (0.1, 0.9) clicked at frame 40: holds until
  // frame 25, glides 25..36 with smoothstep, rests from frame 37.
  const std::vector<MetadataEvent> ev{click(40, 0.1, 0.9)};
  const CursorTrack t = build_cursor_track(ev, 30);
  struct Row {
    std::uint64_t f;
    double s;  // smoothstep share of the way travelled
  };
  // Arrival is 3 frames before the click, 40 - 3 = 37, and the glide takes 12 frames, so it starts
  // at 25. With t = (f - 25) / 12 the share is t * t * (3 - 2t): frame 31 gives t = 0.5 and a
  // share of 0.5.
  const Row rows[] = {{0, 0}, {24, 0}, {25, 0}, {26, 1.0 / 12 * 1.0 / 12 * (3 - 2.0 / 12)},
                      {31, 0.5 * 0.5 * 2}, {36, (11.0 / 12) * (11.0 / 12) * (3 - 22.0 / 12)},
                      {37, 1}, {40, 1}, {90, 1}};
  for (const Row& r : rows) {
    const auto p = cursor_position_at(t.waypoints, r.f);
    ASSERT_TRUE(p) << r.f;
    EXPECT_NEAR(p->x, 0.5 + (0.1 - 0.5) * r.s, 1e-12) << "frame " << r.f;
    EXPECT_NEAR(p->y, 0.5 + (0.9 - 0.5) * r.s, 1e-12) << "frame " << r.f;
  }
}

TEST(CursorTrack, AClickSoonAfterTheLastGlidesFromThatWaypoint) {
  // 5 frames apart: the glide starts at the earlier waypoint and arrives 3
  // frames before the later one: 2 frames of motion.
  const std::vector<CursorWaypoint> w{{10, 0.0, 0.0}, {15, 1.0, 0.0}};
  // Twelve frames before the arrival at 12 would be frame 0, but the glide may not start before
  // the earlier waypoint at 10. That leaves frames 10 to 12, with frame 11 exactly halfway. Frames
  // before the first waypoint hold its position.
  EXPECT_EQ(cursor_position_at(w, 9)->x, 0.0);
  EXPECT_EQ(cursor_position_at(w, 10)->x, 0.0);
  EXPECT_EQ(cursor_position_at(w, 11)->x, 0.5);
  EXPECT_EQ(cursor_position_at(w, 12)->x, 1.0);
  EXPECT_EQ(cursor_position_at(w, 16)->x, 1.0);
  // Two frames apart: nothing to glide through, the cursor jumps on arrival.
  const std::vector<CursorWaypoint> close{{10, 0.0, 0.0}, {12, 1.0, 0.0}};
  // Arrival would be 12 - 3 = 9, already before the earlier waypoint's own frame, so frame 10
  // shows the later position.
  EXPECT_EQ(cursor_position_at(close, 10)->x, 1.0);
  // With no waypoints there is no position at all. A built track doesn't run into this, since even
  // one without events rests at the centre.
  EXPECT_FALSE(cursor_position_at({}, 3));
}

TEST(CursorTrack, RipplesNeedSixteenFramesBetweenClicksAndNoneForHover) {
  struct Case {
    const char* what;
    std::vector<MetadataEvent> events;
    std::vector<std::uint64_t> ripples;
    // Includes the centre waypoint at frame 0, which stays even when a click falls on frame 0 too.
    std::size_t waypoints;
  };
  // In the fourth case the click at 10 is dropped, being 10 frames after the ripple at 0. The
  // click at 16 is measured from 0, not from 10, so it has its 16 frames and is kept. The hover
  // check is case-sensitive, unlike what a reader might expect from the style names.
  const Case cases[] = {
      {"10 apart", {click(5, .1, .1), click(15, .2, .2)}, {5}, 3},
      {"15 apart", {click(5, .1, .1), click(20, .2, .2)}, {5}, 3},
      {"16 apart", {click(5, .1, .1), click(21, .2, .2)}, {5, 21}, 3},
      {"gap counts from the last ripple kept", {click(0, .1, .1), click(10, .1, .1), click(16, .1, .1)}, {0, 16}, 4},
      {"hover moves without a ripple", {click(5, .3, .3, "hover")}, {}, 2},
      {"Hover in capitals ripples", {click(5, .3, .3, "Hover")}, {5}, 2},
      {"only x: a cue, no waypoint or ripple", {events::Action{.frame = 5, .action = "click", .x = 0.2}}, {}, 1},
      {"non-finite coordinates count as absent", {click(5, NAN, 0.2), click(30, 0.1, INFINITY)}, {}, 1},
  };
  for (const Case& c : cases) {
    const CursorTrack t = build_cursor_track(c.events, 30);
    std::vector<std::uint64_t> frames;
    for (const ClickRipple& r : t.ripples) frames.push_back(r.frame);
    EXPECT_EQ(frames, c.ripples) << c.what;
    EXPECT_EQ(t.waypoints.size(), c.waypoints) << c.what;
    // A cue is recorded for each of these events, even where the coordinates are unusable, because
    // the style depends on cues and not on waypoints.
    EXPECT_EQ(t.cues.size(), c.events.size()) << c.what;
  }
}

TEST(CursorTrack, StyleFollowsTheCuesAFewFramesAhead) {
  const std::vector<MetadataEvent> ev{click(10, .2, .2, "click", "pointer"), click(40, .4, .4, "click", "text"),
                                      click(80, .5, .5, "TYPE")};
  const CursorTrack t = build_cursor_track(ev, 30);
  // A cue takes effect 3 frames early, so the one at 10 starts at frame 7 and frame 6 still has
  // the default. The style "text" gives the typing cursor, and it is still typing at 77, where the
  // cue at 80 with no style of its own takes over.
  EXPECT_EQ(cursor_motion_at(t, 6).style, kCursorDefault);
  EXPECT_EQ(cursor_motion_at(t, 7).style, kCursorPointer);
  EXPECT_EQ(cursor_motion_at(t, 37).style, kCursorTyping);
  EXPECT_EQ(cursor_motion_at(t, 77).style, kCursorTyping);
}

TEST(CursorTrack, ADragCarriesTheCursorAndSortsTheWaypoints) {
  // A drag of 500 ms at 30 fps lasts 15 frames (frames 20..34); a click
  // recorded after it but earlier in time still comes first.
  const std::vector<MetadataEvent> ev{drag(20, {0.1, 0.2}, {0.7, 0.8}, 500), click(3, 0.3, 0.3)};
  const CursorTrack t = build_cursor_track(ev, 30);
  ASSERT_EQ(t.drags.size(), 1u);
  EXPECT_EQ(t.drags[0].start, 20u);
  // The end is exclusive: 20 + 500 * 30 / 1000 = 35.
  EXPECT_EQ(t.drags[0].end, 35u);
  std::vector<std::uint64_t> frames;
  for (const CursorWaypoint& w : t.waypoints) frames.push_back(w.frame);
  // The centre, the click, then one waypoint for each end of the drag. Position lookup depends on
  // this frame order, whatever the order of recording.
  EXPECT_EQ(frames, (std::vector<std::uint64_t>{0, 3, 20, 35}));

  struct Row {
    std::uint64_t f;
    double x;
    std::uint8_t style;
  };
  // Without easing the progress is (f - 20) / 15, so the last drag frame, 34, is at 14/15 and the
  // target is reached at 35. The open hand then holds for 15 frames, 35 to 49.
  const Row rows[] = {{20, 0.1, kCursorDrag}, {27, 0.1 + 0.6 * 7 / 15, kCursorDrag}, {34, 0.1 + 0.6 * 14 / 15, kCursorDrag},
                      {35, 0.7, kCursorOpenHand}, {49, 0.7, kCursorOpenHand}, {50, 0.7, kCursorDefault}};
  for (const Row& r : rows) {
    const CursorMotion m = cursor_motion_at(t, r.f);
    EXPECT_NEAR(m.position->x, r.x, 1e-12) << r.f;
    EXPECT_EQ(m.style, r.style) << r.f;
  }
}

TEST(CursorTrack, DragStylesStopsEasingAndTheOpenHand) {
  // A zero-length drag lasts one frame.
  {
    const std::vector<MetadataEvent> ev{drag(10, {0, 0}, {1, 1}, 0)};
    const CursorTrack t = build_cursor_track(ev, 60);
    // At least one frame is kept, which also keeps the progress from dividing by a zero length.
    EXPECT_EQ(t.drags[0].end, 11u);
    EXPECT_EQ(cursor_motion_at(t, 10).position->x, 0.0);
  }
  // Stops: the drag style in the first half, `move` from the middle on; a
  // stop's `at` is clamped into 0..1.
  {
    const std::vector<MetadataEvent> ev{drag(100, {0, 0}, {1, 0}, 1000, DragCursor::pan,
                                             {{0.5, DragCursor::move}, {7.0, DragCursor::fill}})};
    const CursorTrack t = build_cursor_track(ev, 30);
    // Two stops were given; the third is the drag's own style, put in front so that the frames
    // before the first stop have one.
    ASSERT_EQ(t.drags[0].stops.size(), 3u);
    EXPECT_EQ(t.drags[0].stops[2].at, 1.0);
    // The drag lasts 30 frames. Frame 114 is at 14/30, still below 0.5, and frame 115 is at 15/30,
    // exactly on the stop, which already counts. Frame 129 is at 29/30, so the stop clamped to 1.0
    // isn't reached.
    EXPECT_EQ(cursor_motion_at(t, 100).style, kCursorPan);
    EXPECT_EQ(cursor_motion_at(t, 114).style, kCursorPan);
    EXPECT_EQ(cursor_motion_at(t, 115).style, kCursorMove);
    EXPECT_EQ(cursor_motion_at(t, 129).style, kCursorMove);
  }
  // Easing reshapes the progress.
  {
    const std::vector<MetadataEvent> ev{drag(0, {0, 0}, {1, 0}, 1000, DragCursor::drag, {}, Easing::ease_in())};
    const CursorTrack t = build_cursor_track(ev, 30);
    // Frame 15 of 30 is a linear progress of 0.5, which the curve then maps to the share of the
    // way travelled.
    EXPECT_NEAR(cursor_motion_at(t, 15).position->x, cubic_bezier_eval(Easing::ease_in(), 0.5), 1e-12);
  }
  // The open hand: 12 frames before a grab or pan and 15 after it; none
  // around move and fill drags.
  {
    const std::vector<MetadataEvent> ev{drag(100, {0, 0}, {1, 0}, 1000), drag(400, {0, 0}, {1, 0}, 1000, DragCursor::move)};
    const CursorTrack t = build_cursor_track(ev, 30);
    // The grab drag covers 100 to 129 and ends at 130. The window therefore runs from 100 - 12 =
    // 88 up to, but not including, 130 + 15 = 145.
    EXPECT_FALSE(near_grab_drag(t.drags, 87));
    EXPECT_TRUE(near_grab_drag(t.drags, 88));
    EXPECT_EQ(cursor_motion_at(t, 99).style, kCursorOpenHand);
    EXPECT_TRUE(near_grab_drag(t.drags, 144));
    EXPECT_FALSE(near_grab_drag(t.drags, 145));
    EXPECT_EQ(cursor_motion_at(t, 395).style, kCursorDefault);
    EXPECT_EQ(cursor_motion_at(t, 430).style, kCursorDefault);
  }
  // A drag near the end of time neither overflows nor wraps.
  {
    const std::uint64_t last = std::numeric_limits<std::uint64_t>::max() - 2;
    const std::vector<MetadataEvent> ev{drag(last, {0, 0}, {1, 0}, 1000)};
    const CursorTrack t = build_cursor_track(ev, 30);
    // Thirty frames from here would pass the largest 64-bit value, so the end stops at that value.
    // A wrapped end would lie before the start and break the window check below.
    EXPECT_EQ(t.drags[0].end, std::numeric_limits<std::uint64_t>::max());
    EXPECT_TRUE(near_grab_drag(t.drags, last - 5));
  }
}

TEST(CursorTrack, TheLaterOfTwoSwitchesOnOneFrameWins) {
  // Recorded out of order on purpose. Sorting by frame must keep the record order of equal frames:
  // at 10 hidden comes before visible, so visible wins.
  const std::vector<MetadataEvent> ev{events::CursorVisible{30}, events::CursorHidden{10}, events::CursorVisible{10},
                                      events::CursorHidden{20}};
  const std::vector<VisibilityChange> changes = cursor_visibility_changes(ev);
  ASSERT_EQ(changes.size(), 4u);
  struct Row {
    std::uint64_t f;
    bool visible;
  };
  for (const Row& r : {Row{0, true}, Row{9, true}, Row{10, true}, Row{19, true}, Row{20, false}, Row{29, false},
                       Row{30, true}})
    EXPECT_EQ(cursor_visible_at(changes, r.f), r.visible) << r.f;
  // Without any switch the cursor is shown.
  EXPECT_TRUE(cursor_visible_at({}, 5));
  const CursorTrack t = build_cursor_track(ev, 30);
  EXPECT_FALSE(cursor_motion_at(t, 25).visible);
}

TEST(CaretPath, SmoothsOverTwoNeighboursAndInterpolatesLinearly) {
  const std::vector<MetadataEvent> ev{events::CaretMove{.frame = 10, .x = 0.0, .y = 0.5},
                                      events::CaretMove{.frame = 20, .x = 0.3, .y = 0.5},
                                      events::CaretMove{.frame = 5, .x = 0.6, .y = 0.5},
                                      events::CaretMove{.frame = 40, .x = 0.9, .y = 0.5}};
  const std::vector<CaretSample> raw = caret_moves(ev);
  ASSERT_EQ(raw.size(), 4u);
  EXPECT_EQ(raw[2].frame, 5u);  // record order, not frame order

  const std::vector<CaretSample> smooth = smooth_path(raw, 5);
  // A window of 5 takes two neighbours on each side by index, and at the ends averages just those
  // that exist. The first is (0.0 + 0.3 + 0.6) / 3, the second (0.0 + 0.3 + 0.6 + 0.9) / 4.
  const double expected[] = {0.9 / 3, 1.8 / 4, 1.8 / 4, 1.8 / 3};
  for (std::size_t i = 0; i < smooth.size(); ++i) {
    EXPECT_NEAR(smooth[i].x, expected[i], 1e-12) << i;
    EXPECT_EQ(smooth[i].frame, raw[i].frame);
  }
  EXPECT_EQ(smooth_path(raw, 1), raw);
  EXPECT_TRUE(smooth_path({}, 5).empty());

  const std::vector<CaretSample> path{{10, 0.0, 0.0}, {20, 1.0, 0.5}, {40, 1.0, 1.0}};
  // Frames outside the path hold its first or last point. Frame 30 is halfway from 20 to 40, so y
  // is halfway from 0.5 to 1.0.
  EXPECT_EQ(*interpolate_path_at(path, 0), (Vec2{0.0, 0.0}));
  EXPECT_EQ(*interpolate_path_at(path, 15), (Vec2{0.5, 0.25}));
  EXPECT_EQ(*interpolate_path_at(path, 30), (Vec2{1.0, 0.75}));
  EXPECT_EQ(*interpolate_path_at(path, 99), (Vec2{1.0, 1.0}));
  EXPECT_FALSE(interpolate_path_at({}, 3));
  // Samples out of frame order give positions, never a division by zero.
  const std::vector<CaretSample> unordered{{10, 0.0, 0.0}, {30, 1.0, 0.0}, {30, 0.5, 0.0}, {20, 0.2, 0.0}, {50, 0.9, 0.0}};
  for (std::uint64_t f = 0; f < 60; ++f) {
    const auto p = interpolate_path_at(unordered, f);
    ASSERT_TRUE(p);
    EXPECT_TRUE(std::isfinite(p->x)) << f;
  }
}

TEST(CursorFrame, RipplesLastTheirFramesAndTheScrollIndicatorJoins) {
  const std::vector<MetadataEvent> ev{click(10, 0.25, 0.75)};
  CursorTracks tracks{.motion = build_cursor_track(ev, 30), .ripple_frames = 12};
  const std::vector<ScrollSample> scrolls{{40, 0.5, 0.5, 0, 1, 500}};
  tracks.scroll = scroll_indicator_track(scrolls, 10, 30, 100);
  std::vector<ActiveRipple> buffer;
  const CursorFrame at_start = cursor_frame_at(tracks, 10, buffer);
  ASSERT_EQ(at_start.ripples.size(), 1u);
  EXPECT_EQ(at_start.ripples[0].progress, 0.0);
  EXPECT_EQ(at_start.ripples[0].x, 0.25);
  EXPECT_EQ(*at_start.position, (Vec2{0.25, 0.75}));
  // Progress is the age over the length, (16 - 10) / 12 = 0.5. At 22 the age equals the length and
  // the ripple is gone, so progress stays below 1.
  EXPECT_EQ(cursor_frame_at(tracks, 16, buffer).ripples[0].progress, 0.5);
  EXPECT_TRUE(cursor_frame_at(tracks, 22, buffer).ripples.empty());
  EXPECT_FALSE(cursor_frame_at(tracks, 10, buffer).scroll.active);
  EXPECT_TRUE(cursor_frame_at(tracks, 40, buffer).scroll.active);
  // A length of zero turns ripples off, even on the click's own frame.
  tracks.ripple_frames = 0;
  EXPECT_TRUE(cursor_frame_at(tracks, 10, buffer).ripples.empty());
}

TEST(CursorFrame, ThePlanHandsTheFramesCursorToTheComposition) {
  SessionTracks tracks;
  const std::vector<MetadataEvent> ev{click(10, 0.25, 0.75, "type")};
  tracks.cursor = {.motion = build_cursor_track(ev, 30), .ripple_frames = 20};
  PlanState state;
  SessionAssets assets;
  // `state` has to outlive `in`, whose ripples point into it. Frame 12 is 2 frames into the
  // 20-frame ripple.
  const FrameInputs in = plan_frame(tracks, 12, state, assets);
  ASSERT_TRUE(in.cursor.position);
  EXPECT_EQ(*in.cursor.position, (Vec2{0.25, 0.75})) << "fractions of the captured frame";
  EXPECT_EQ(in.cursor.style, kCursorTyping);
  ASSERT_EQ(in.cursor.ripples.size(), 1u);
  EXPECT_EQ(in.cursor.ripples.data(), state.ripples.data()) << "the ripples live in the plan's state";
}

}  // namespace
}  // namespace tapeloom

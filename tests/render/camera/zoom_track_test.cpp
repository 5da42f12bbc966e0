/*
 * Checks the camera's zoom in three stages: a target rectangle and a framing become a view in
 * canvas fractions, cues become a track of keyframes and follow segments, and the track gives one
 * view per frame. The keyframe lookup depends only on the track and the frame, while the full
 * lookup also takes the cursor and caret points and a state that the caller keeps between frames.
 * That state holds the last follow view, from which a later follow or a hand-back to the keyframes
 * sets out, so the tests pass one state through successive frames. Most expectations run at 30
 * frames a second, where 500 ms is 15 frames.
 */
#include "render/camera/zoom_track.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace tapeloom {
namespace {

// A 0.8 × 0.7 window centred on the canvas, its content below a bar.
const ContentPlacement kPlacement{.content_x = 0.1, .content_y = 0.2, .content_w = 0.8, .content_h = 0.6,
                                  .window_x = 0.1, .window_y = 0.15, .window_w = 0.8, .window_h = 0.7};

// Compares side by side, so a failure shows which side is off, and `what` names the case or frame.
// The tolerance is absolute, in fractions of the canvas.
void expect_rect(const NormalizedRect& got, const NormalizedRect& want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, 1e-9) << what;
  EXPECT_NEAR(got.y, want.y, 1e-9) << what;
  EXPECT_NEAR(got.w, want.w, 1e-9) << what;
  EXPECT_NEAR(got.h, want.h, 1e-9) << what;
}

// A target is given in fractions of the content and the result in fractions of the canvas, so the
// 0.1 × 0.05 target becomes 0.08 × 0.03 before its framing applies. Cover then takes 0.03 and
// close-up 0.08 / 0.95. Width and height of a view are the same fraction, which keeps the canvas's
// aspect ratio. The whole frame is special: it stands for the window, bar included, so contain
// gives 0.8 from 0.8 × 0.7.
TEST(FramingZoomRect, SizesTheTargetByItsFraming) {
  struct Case {
    const char* name;
    NormalizedRect target;
    Framing framing;
    NormalizedRect want;
  } cases[] = {
      {"whole frame, wide: the window over 0.5, clamped", {0, 0, 1, 1}, Framing::wide, {0, 0, 1, 1}},
      {"whole frame, contain: the window's larger side", {0, 0, 1, 1}, Framing::contain, {0.1, 0.1, 0.8, 0.8}},
      // The target's centre on the canvas: (0.1 + 0.5 × 0.8, 0.2 + 0.475 × 0.6) = (0.5, 0.485).
      {"cover takes the smaller side", {0.45, 0.45, 0.1, 0.05}, Framing::cover,
       {0.5 - 0.015, 0.485 - 0.015, 0.03, 0.03}},
      {"close-up divides the larger side by 0.95", {0.45, 0.45, 0.1, 0.05}, Framing::close_up,
       {0.5 - 0.04 / 0.95, 0.485 - 0.04 / 0.95, 0.08 / 0.95, 0.08 / 0.95}},
      // Size 0.3 / 0.75 = 0.4 around (0.86, 0.59): x + size would pass 1.
      {"near the right edge: pushed left", {0.9, 0.4, 0.1, 0.5}, Framing::medium, {0.6, 0.39, 0.4, 0.4}},
      {"a point: at least 0.01", {0.5, 0.5, 0, 0}, Framing::contain, {0.495, 0.495, 0.01, 0.01}},
  };
  for (const Case& c : cases) expect_rect(framing_zoom_rect(c.target, c.framing, kPlacement), c.want, c.name);
}

// Turns a built track into the config the lookups read. The 500 ms default applies to cues that
// name no transition, and linear easing makes the progress of a keyframe move a plain fraction,
// easy to work out by hand. Blends into and out of a follow use smoothstep whatever this easing
// is.
ZoomConfig config_of(const ZoomTrack& t) {
  ZoomConfig z;
  z.default_transition_ms = 500;
  z.default_easing = Easing::linear();
  z.keyframes = t.keyframes;
  z.follow_segments = t.follow_segments;
  return z;
}

// A cue whose move ends at `frame`: with 500 ms at 30 frames a second, a cue at 60 moves over
// 45..60. Leaving `ms` out keeps the optional empty, which is not the same as 0, a jump.
MetadataEvent frame_cue(std::uint64_t frame, NormalizedRect rect, Framing framing, std::optional<std::uint32_t> ms = {}) {
  return events::Frame{.frame = frame, .rect = rect, .framing = framing, .transition_ms = ms};
}
// The counterpart whose move starts at `frame`: the same cue at 60 moves over 60..75.
MetadataEvent zoom_cue(std::uint64_t frame, NormalizedRect rect, Framing framing, std::optional<std::uint32_t> ms = {}) {
  return events::Zoom{.frame = frame, .rect = rect, .framing = framing, .transition_ms = ms};
}

// A track needs a view from its first frame on, so without cues it still holds one keyframe made
// from the initial framing. It names no transition of its own.
TEST(BuildZoomTrack, SeedsWithTheInitialFramingAndDropsTheSeedForACueAtFrameZero) {
  const ZoomTrack plain = build_zoom_track({}, 0, kPlacement, Framing::wide);
  ASSERT_EQ(plain.keyframes.size(), 1u);
  expect_rect(plain.keyframes[0].rect, {0, 0, 1, 1}, "seed");
  EXPECT_EQ(plain.keyframes[0].direction, ZoomDirection::backward);
  EXPECT_FALSE(plain.keyframes[0].transition_ms);

  // The cues are given out of frame order on purpose: the track must come out sorted, with the cue
  // at 0 first. That cue asks for contain, whose 0.8 view can be told from the 1.0 of the wide
  // seed, so the test sees which of the two survived.
  const MetadataEvent events[] = {zoom_cue(30, {0.4, 0.4, 0.2, 0.2}, Framing::cover, 0),
                                  frame_cue(0, {0, 0, 1, 1}, Framing::contain)};
  const ZoomTrack t = build_zoom_track(events, 90, kPlacement, Framing::wide);
  ASSERT_EQ(t.keyframes.size(), 2u);
  EXPECT_EQ(t.keyframes[0].frame, 0u);
  expect_rect(t.keyframes[0].rect, {0.1, 0.1, 0.8, 0.8}, "frame cue at 0");
  EXPECT_EQ(t.keyframes[1].direction, ZoomDirection::forward);
  // An explicit zero must survive as zero; taken for absent, it would become the default 500 ms
  // move.
  EXPECT_EQ(t.keyframes[1].transition_ms, 0u);
}

// `moving_from` is the last frame that still shows the old view and `arrived_at` the first that
// shows the new one in full. With no transition these are neighbours, 59 and 60, so nothing lies
// between them.
TEST(KeyframeZoomRectAt, BackwardMovesArriveAtTheirFrameForwardMovesStartThere) {
  const NormalizedRect target{0.4, 0.4, 0.2, 0.2};
  const NormalizedRect zoomed = framing_zoom_rect(target, Framing::cover, kPlacement);
  struct Case {
    const char* name;
    MetadataEvent cue;
    std::uint64_t moving_from, arrived_at;
  } cases[] = {
      {"backward", frame_cue(60, target, Framing::cover, 500), 45, 60},
      {"forward", zoom_cue(60, target, Framing::cover, 500), 60, 75},
      {"no transition", frame_cue(60, target, Framing::cover, 0), 59, 60},
  };
  for (const Case& c : cases) {
    const MetadataEvent events[] = {c.cue};
    const ZoomConfig z = config_of(build_zoom_track(events, 100, kPlacement, Framing::wide));
    expect_rect(keyframe_zoom_rect_at(z, c.moving_from, 30), {0, 0, 1, 1}, std::string(c.name) + " before");
    expect_rect(keyframe_zoom_rect_at(z, c.arrived_at, 30), zoomed, std::string(c.name) + " arrived");
    expect_rect(keyframe_zoom_rect_at(z, 99, 30), zoomed, std::string(c.name) + " held");
    // Only the two 15-frame moves have a point a third of the way; the jump is left out. The width
    // there is 1 + (0.12 - 1) / 3, about 0.707.
    if (c.arrived_at - c.moving_from == 15) {
      // Linear easing: a third of the way after 5 of 15 frames.
      const NormalizedRect third = keyframe_zoom_rect_at(z, c.moving_from + 5, 30);
      EXPECT_NEAR(third.w, 1 + (zoomed.w - 1) / 3, 1e-3) << c.name;
    }
  }
}

// The largest 32-bit duration at 240 frames a second is 4294967295 × 240 / 1000, about 1030792151
// frames. The product before the division does not fit in 32 bits, and a wrapped one would end the
// move far too early.
TEST(KeyframeZoomRectAt, TheLongestTransitionCountsItsFramesIn64Bits) {
  const MetadataEvent events[] = {zoom_cue(0, {0.4, 0.4, 0.2, 0.2}, Framing::cover, 4294967295u)};
  ZoomConfig z = config_of(build_zoom_track(events, 0, kPlacement, Framing::wide));
  ASSERT_EQ(z.keyframes.size(), 1u);  // the seed gave way to the cue at frame 0
  // A move needs a view to come from. The cue at frame 0 replaced the seed, so a whole-canvas
  // keyframe goes in front of it, at the same frame.
  z.keyframes.insert(z.keyframes.begin(), ZoomKeyframe{.frame = 0, .rect = {0, 0, 1, 1}});
  // Frame 515396075 is half of the move's frames, so the width is halfway from 1 to 0.2 × 0.6 =
  // 0.12, that is 0.56.
  const double half = keyframe_zoom_rect_at(z, 515396075, 240).w;
  EXPECT_NEAR(half, 1 + (0.12 - 1) * 0.5, 1e-6);
}

// The move takes 1000 ms, 30 frames, and ends at 30, so frame 15 is half its time. If the
// keyframe's own easing were ignored, the linear default would give a width of 0.56 there instead
// of the eased one.
TEST(KeyframeZoomRectAt, UsesEachKeyframesEasingOrTheDefault) {
  const MetadataEvent events[] = {events::Frame{.frame = 30, .rect = {0.4, 0.4, 0.2, 0.2}, .framing = Framing::cover,
                                                .transition_ms = 1000, .easing = Easing::ease_in()}};
  const ZoomConfig z = config_of(build_zoom_track(events, 60, kPlacement, Framing::wide));
  const double w = keyframe_zoom_rect_at(z, 15, 30).w;
  const double eased = cubic_bezier_eval(Easing::ease_in(), 0.5);
  EXPECT_NEAR(w, 1 + (0.2 * 0.6 - 1) * eased, 1e-9);
}

// An empty `zoom` follows at the size the camera already has and adds no keyframe; a framing sets
// the size and adds one at `frame`.
MetadataEvent follow_cursor(std::uint64_t frame, std::optional<Framing> zoom, std::optional<std::uint32_t> ms = {}) {
  return events::FollowCursorStart{.frame = frame, .zoom = zoom, .transition_ms = ms};
}

TEST(BuildZoomTrack, FollowCuesMakeSegmentsSizedByTheContentWidth) {
  const ContentPlacement wide_content{.content_x = 0.05, .content_y = 0.1, .content_w = 0.9, .content_h = 0.8,
                                      .window_x = 0.05, .window_y = 0.05, .window_w = 0.9, .window_h = 0.85};
  const MetadataEvent events[] = {
      follow_cursor(10, std::nullopt),      // keeps the current size, no keyframe
      events::FollowCursorStop{.frame = 20},
      follow_cursor(30, Framing::medium, 0),  // 0.55 × 0.9, with a keyframe
      events::FollowTypeStop{.frame = 40},    // either stop closes either start
      events::FollowTypeStart{.frame = 50},   // super-close-up without zoom
      events::FollowCursorStop{.frame = 55},
      events::FollowCursorStop{.frame = 56},  // nothing open: ignored
      events::FollowTypeStart{.frame = 60, .zoom = Framing::wide},
      follow_cursor(70, std::nullopt),        // replaces the open one
  };
  const ZoomTrack t = build_zoom_track(events, 99, wide_content, Framing::wide);
  // The seed and the cursor follow at 30. Typing follows add no keyframe, not even the one at 60
  // that names a framing.
  ASSERT_EQ(t.keyframes.size(), 2u);
  EXPECT_EQ(t.keyframes[1].frame, 30u);
  EXPECT_NEAR(t.keyframes[1].rect.w, 0.495, 1e-12);
  // The follow opened at 60 leaves no segment, because another start came before any stop. The
  // four are 10..20, 30..40, 50..55 and 70..99.
  ASSERT_EQ(t.follow_segments.size(), 4u);
  const FollowSegment& a = t.follow_segments[0];
  EXPECT_EQ(a.source, FollowSource::cursor);
  EXPECT_EQ(a.start_frame, 10u);
  EXPECT_EQ(a.end_frame, 20u);
  // With no framing given, the size comes from the keyframe in force, here the seed's whole
  // canvas.
  EXPECT_DOUBLE_EQ(a.viewport_w, 1.0);
  EXPECT_NEAR(t.follow_segments[1].viewport_w, 0.495, 1e-12);
  EXPECT_EQ(t.follow_segments[1].end_frame, 40u);
  EXPECT_EQ(t.follow_segments[2].source, FollowSource::caret);
  EXPECT_NEAR(t.follow_segments[2].viewport_w, 0.18, 1e-12);
  const FollowSegment& last = t.follow_segments[3];
  EXPECT_EQ(last.source, FollowSource::cursor);
  EXPECT_EQ(last.start_frame, 70u);
  EXPECT_EQ(last.end_frame, 99u);  // still open at the end
  EXPECT_NEAR(last.viewport_w, 0.495, 1e-12);  // the last keyframe's size
}

// Takes one follow through its whole life: keyframes before it, blend in, tracking, a held view
// after the stop, and the blend back to the keyframes.
TEST(ZoomRectAt, FollowsThePointBlendsInAndHandsBack) {
  const MetadataEvent events[] = {follow_cursor(100, Framing::close_up, 500), events::FollowCursorStop{.frame = 200},
                                  frame_cue(260, {0, 0, 1, 1}, Framing::wide, 500)};
  const ZoomConfig z = config_of(build_zoom_track(events, 300, kPlacement, Framing::wide));
  const double size = 0.35 * 0.8;
  const Vec2 cursor{0.3, 0.6};
  // The follow view is centred on the cursor. At 0.28 wide it spans 0.16..0.44 and 0.46..0.74,
  // inside the canvas, so no edge pushes it off centre.
  const NormalizedRect follow{0.3 - size / 2, 0.6 - size / 2, size, size};
  ZoomFollowState state;
  // Before the segment: the keyframes.
  expect_rect(zoom_rect_at(z, 99, cursor, std::nullopt, 30, state), keyframe_zoom_rect_at(z, 99, 30), "before");
  EXPECT_FALSE(state.active);
  // Over frames 100 to 114 from the keyframe view at 100 to the follow view, smoothstep.
  const NormalizedRect base = keyframe_zoom_rect_at(z, 100, 30);
  for (std::uint64_t f = 100; f < 116; ++f) {
    // At frame 100 u is 0 and the base view still shows; at 105 u is 1/3 and s is 7/27, about
    // 0.26; at 115 u reaches 1. The cap matters from there on, since smoothstep turns back beyond
    // 1.
    const double u = std::min((f - 100) / 15.0, 1.0), s = u * u * (3 - 2 * u);
    const NormalizedRect want{base.x + (follow.x - base.x) * s, base.y + (follow.y - base.y) * s,
                              base.w + (follow.w - base.w) * s, base.h + (follow.h - base.h) * s};
    expect_rect(zoom_rect_at(z, f, cursor, std::nullopt, 30, state), want, "blend " + std::to_string(f));
  }
  EXPECT_TRUE(state.active);
  // A frame without a cursor falls back (here: to the hand-back of no ended segment, the keyframes).
  ZoomFollowState fresh;
  expect_rect(zoom_rect_at(z, 150, std::nullopt, std::nullopt, 30, fresh), keyframe_zoom_rect_at(z, 150, 30), "no cursor");
  // After the segment: the last follow view until the next keyframe's move (245..260) hands back.
  expect_rect(zoom_rect_at(z, 199, Vec2{0.7, 0.3}, std::nullopt, 30, state),
              {0.7 - size / 2, 0.3 - size / 2, size, size}, "last follow view");
  // The state keeps the last follow view, and the frames after the stop are drawn from it even
  // though no cursor is passed any more.
  const NormalizedRect held = state.rect;
  // The keyframe at 260 is a 15-frame backward move, so it begins at 245 and 244 is the last frame
  // that simply waits.
  expect_rect(zoom_rect_at(z, 244, std::nullopt, std::nullopt, 30, state), held, "waiting");
  const NormalizedRect mid = zoom_rect_at(z, 252, std::nullopt, std::nullopt, 30, state);
  // Frame 252 is 7 frames into the hand-back: s is about 0.45, and the width goes from 0.28 to
  // about 0.604.
  const double u = 7 / 15.0, s = u * u * (3 - 2 * u);
  EXPECT_NEAR(mid.w, held.w + (1 - held.w) * s, 1e-9);
  expect_rect(zoom_rect_at(z, 260, std::nullopt, std::nullopt, 30, state), {0, 0, 1, 1}, "handed back");
  EXPECT_FALSE(state.active);
}

// A segment's end frame is not part of it: 9 is the last followed frame and 10 already holds. The
// cursor passed later is elsewhere, so a view that still tracked it would differ.
TEST(ZoomRectAt, WithoutALaterKeyframeTheCameraKeepsTheLastFollowView) {
  const MetadataEvent events[] = {follow_cursor(0, Framing::medium, 0), events::FollowCursorStop{.frame = 10}};
  const ZoomConfig z = config_of(build_zoom_track(events, 100, kPlacement, Framing::wide));
  ZoomFollowState state;
  const NormalizedRect view = zoom_rect_at(z, 9, Vec2{0.5, 0.5}, std::nullopt, 30, state);
  for (std::uint64_t f : {10u, 50u, 100000u}) expect_rect(zoom_rect_at(z, f, Vec2{0.9, 0.9}, std::nullopt, 30, state), view, "kept");
}

// Cursor and caret are both given, at different places, so the result shows which of them the
// segment reads.
TEST(ZoomRectAt, FollowTypingUsesTheCaret) {
  const MetadataEvent events[] = {events::FollowTypeStart{.frame = 0, .zoom = Framing::medium, .transition_ms = 0}};
  const ZoomConfig z = config_of(build_zoom_track(events, 50, kPlacement, Framing::wide));
  ZoomFollowState state;
  const double size = 0.55 * 0.8;
  expect_rect(zoom_rect_at(z, 5, Vec2{0.1, 0.1}, Vec2{0.5, 0.5}, 30, state),
              {0.5 - size / 2, 0.5 - size / 2, size, size}, "caret");
  // Without a caret the keyframes show, whatever the cursor does.
  ZoomFollowState other;
  expect_rect(zoom_rect_at(z, 5, Vec2{0.1, 0.1}, std::nullopt, 30, other), {0, 0, 1, 1}, "no caret");
}

// The zoom at 20 takes 0 ms, so at its own frame the progress would be 0 elapsed frames over 0.
// The result must be the finished view at once, with the follow state released.
TEST(ZoomRectAt, AHandBackOfNoFramesJumpsWithoutDividingByZero) {
  const MetadataEvent events[] = {follow_cursor(0, Framing::medium, 0), events::FollowCursorStop{.frame = 10},
                                  zoom_cue(20, {0, 0, 1, 1}, Framing::wide, 0)};
  const ZoomConfig z = config_of(build_zoom_track(events, 100, kPlacement, Framing::wide));
  ZoomFollowState state;
  const NormalizedRect view = zoom_rect_at(z, 5, Vec2{0.5, 0.5}, std::nullopt, 30, state);
  expect_rect(zoom_rect_at(z, 19, std::nullopt, std::nullopt, 30, state), view, "before the jump");
  const NormalizedRect jumped = zoom_rect_at(z, 20, std::nullopt, std::nullopt, 30, state);
  EXPECT_FALSE(std::isnan(jumped.x) || std::isnan(jumped.w));
  expect_rect(jumped, {0, 0, 1, 1}, "jumped");
  EXPECT_FALSE(state.active);
}

// The largest change of any side of the rectangle from one frame to the next.
double step_between(const NormalizedRect& a, const NormalizedRect& b) {
  // Edges are compared, not sizes, so a pan and a zoom are measured alike: from the whole canvas
  // to {0.1, 0.1, 0.8, 0.8} each edge moves by 0.1, though the width changes by 0.2.
  return std::max({std::abs(a.x - b.x), std::abs(a.y - b.y), std::abs(a.x + a.w - b.x - b.w),
                   std::abs(a.y + a.h - b.y - b.h)});
}

TEST(ZoomRectAt, ANextFollowStartsFromTheViewTheLastOneLeft) {
  // Typing into two fields in a row, close-up; no keyframe between them, so
  // the keyframes still show the whole window behind the held view.
  const MetadataEvent events[] = {events::FollowTypeStart{.frame = 10, .zoom = Framing::close_up},
                                  events::FollowTypeStop{.frame = 40},
                                  events::FollowTypeStart{.frame = 60, .zoom = Framing::close_up},
                                  events::FollowTypeStop{.frame = 90}};
  const ZoomConfig z = config_of(build_zoom_track(events, 120, kPlacement, Framing::wide));
  const double size = 0.35 * 0.8;
  // The caret drifts during the first follow, reaching x 0.378 at frame 39, then sits in the
  // second field. The held view must therefore be that of 39, the last followed frame, and not one
  // from the later drift.
  auto caret_at = [](std::uint64_t f) { return f < 60 ? Vec2{0.3 + 0.002 * f, 0.4} : Vec2{0.6, 0.6}; };
  ZoomFollowState state;
  NormalizedRect previous = zoom_rect_at(z, 0, std::nullopt, caret_at(0), 30, state);
  NormalizedRect held;
  for (std::uint64_t f = 1; f < 120; ++f) {
    const NormalizedRect r = zoom_rect_at(z, f, std::nullopt, caret_at(f), 30, state);
    if (f == 39) held = r;
    // The second blend has made no progress at its first frame, so the view there is purely its
    // starting point. Starting from the keyframes would show the whole window at this frame.
    if (f == 60) expect_rect(r, held, "the second follow starts from the held view");
    if (f >= 40) {
      // Never back out to the window: the view keeps the follow size...
      EXPECT_NEAR(r.w, size, 1e-9) << f;
      // ...and moves from the first field to the second without a cut
      // (smoothstep over 15 frames moves at most 1.5 / 15 of the way a frame).
      EXPECT_LE(step_between(previous, r), 1.5 / 15 * 0.3 + 1e-9) << f;
    }
    previous = r;
  }
  // The second blend, 60..75, is over by 89, so the view is centred exactly on the caret.
  expect_rect(zoom_rect_at(z, 89, std::nullopt, Vec2{0.6, 0.6}, 30, state),
              {0.6 - size / 2, 0.6 - size / 2, size, size}, "at the second field");
}

// Without the later start, the hand-back would be 10 of its 15 frames along when the follow ends,
// and frame 20 would jump. Begun at 20, it runs to 35, later than the keyframe's own frame.
TEST(ZoomRectAt, AHandBackThatWouldBeginDuringTheFollowBeginsWhenItEnds) {
  // The keyframe at 25 moves over 10..25, but the follow lasts until 20: the
  // hand-back starts at 20 from the follow view and takes its 15 frames.
  const MetadataEvent events[] = {follow_cursor(0, Framing::medium, 0), events::FollowCursorStop{.frame = 20},
                                  frame_cue(25, {0, 0, 1, 1}, Framing::wide, 500)};
  const ZoomConfig z = config_of(build_zoom_track(events, 100, kPlacement, Framing::wide));
  ZoomFollowState state;
  NormalizedRect previous = zoom_rect_at(z, 0, Vec2{0.3, 0.3}, std::nullopt, 30, state);
  for (std::uint64_t f = 1; f < 40; ++f) {
    const NormalizedRect r = zoom_rect_at(z, f, Vec2{0.3, 0.3}, std::nullopt, 30, state);
    if (f == 20) expect_rect(r, previous, "the hand-back starts from the follow view");
    // The limit allows for a move across the whole canvas, 0.1 a frame. The farthest edge really
    // travels from 0.52 to 1, at most 0.048 a frame, while a cut straight to the window would move
    // it by 0.48.
    EXPECT_LE(step_between(previous, r), 1.5 / 15 + 1e-9) << f;
    previous = r;
  }
  expect_rect(previous, {0, 0, 1, 1}, "handed back");
  EXPECT_FALSE(state.active);
}

// The second move always begins before the first is complete, so the hand-back has to change its
// goal on the way. The cases vary which cue begins during the follow: a frame cue at 50 begins its
// move at 35, before the stop at 40, while a zoom at 40 begins right at the stop.
TEST(ZoomRectAt, AHandBackEndsAtTheLastKeyframeWhoseMoveHasBegunWithoutACut) {
  // Typing close-up over frames 10..40 with the caret held still, then two
  // keyframes 10 frames apart: a close-up of the top left and the whole
  // window. Every move takes 15 frames.
  const NormalizedRect corner{0.05, 0.05, 0.2, 0.2}, whole{0, 0, 1, 1};
  struct Case {
    const char* name;
    MetadataEvent first, second;
  } cases[] = {
      {"two zooms, the first as the follow ends", zoom_cue(40, corner, Framing::close_up, 500),
       zoom_cue(50, whole, Framing::wide, 500)},
      {"two zooms a while after the follow", zoom_cue(60, corner, Framing::close_up, 500),
       zoom_cue(70, whole, Framing::wide, 500)},
      {"two frames, the first's move begun during the follow", frame_cue(45, corner, Framing::close_up, 500),
       frame_cue(55, whole, Framing::wide, 500)},
      {"a zoom, then a frame whose move begins at once", zoom_cue(40, corner, Framing::close_up, 500),
       frame_cue(50, whole, Framing::wide, 500)},
      {"a frame, then a zoom", frame_cue(50, whole, Framing::wide, 500),
       zoom_cue(60, corner, Framing::close_up, 500)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MetadataEvent events[] = {events::FollowTypeStart{.frame = 10, .zoom = Framing::close_up},
                                    events::FollowTypeStop{.frame = 40}, c.first, c.second};
    const ZoomConfig z = config_of(build_zoom_track(events, 150, kPlacement, Framing::wide));
    const Vec2 caret{0.7, 0.65};
    ZoomFollowState state;
    NormalizedRect previous = zoom_rect_at(z, 0, std::nullopt, caret, 30, state);
    // Frame 39 is the last of the segment and well past its blend over 10..25, so this is the full
    // follow view, the start of all that comes after.
    const NormalizedRect follow = zoom_rect_at(z, 39, std::nullopt, caret, 30, state);
    // Every view after the follow lies between the follow view and the two
    // keyframes', and smoothstep over 15 frames moves at most 1.5 / 15 of
    // the way a frame.
    const NormalizedRect last = z.keyframes.back().rect;
    const NormalizedRect before_last = z.keyframes[z.keyframes.size() - 2].rect;
    // The longest distance between two of the three views involved. A blend may start from a point
    // between them, but it cannot have farther to go than this, so one limit serves for each step.
    const double way = std::max({step_between(follow, before_last), step_between(follow, last),
                                 step_between(before_last, last)});
    previous = follow;
    // No cursor or caret is passed after the stop, so the views can come only from the state and
    // the keyframes. The loop runs to 150, long enough for every case to come to rest.
    for (std::uint64_t f = 40; f <= 150; ++f) {
      const NormalizedRect r = zoom_rect_at(z, f, std::nullopt, std::nullopt, 30, state);
      EXPECT_LE(step_between(previous, r), 1.5 / 15 * way + 1e-9) << f;
      previous = r;
    }
    expect_rect(previous, last, "at the last keyframe");
    EXPECT_FALSE(state.active);
  }
}

TEST(ZoomRectAt, AMovingCameraNeverShowsOneViewForTwoFramesWhenAMoveTakesOver) {
  // Typing is followed over 10..40, then what the case adds, then a zoom
  // out to the window at 100. The cursor and the caret drift all along, so
  // a follow view moves every frame; every move takes 15 frames. A view
  // shown for exactly two frames between two moves is a frame the video
  // shows twice while the camera moves; a camera at rest shows one view
  // for longer.
  const NormalizedRect corner{0.05, 0.05, 0.2, 0.2}, middle{0.4, 0.4, 0.2, 0.2}, whole{0, 0, 1, 1};
  struct Case {
    const char* name;
    std::vector<MetadataEvent> between;  // in frame order, from frame 40
  } cases[] = {
      {"two zooms, the second taking the hand-back over mid-move",
       {zoom_cue(40, corner, Framing::close_up, 500), zoom_cue(50, middle, Framing::medium, 500)}},
      {"two zooms after a rest",
       {zoom_cue(60, corner, Framing::close_up, 500), zoom_cue(70, middle, Framing::medium, 500)}},
      {"two frames, the second's move beginning during the first's",
       {frame_cue(50, middle, Framing::close_up, 500), frame_cue(60, corner, Framing::medium, 500)}},
      {"three zooms each taking over the last",
       {zoom_cue(40, corner, Framing::close_up, 500), zoom_cue(44, middle, Framing::medium, 500),
        zoom_cue(48, corner, Framing::wide, 500)}},
      {"a cursor follow right after typing", {follow_cursor(40, Framing::close_up, 500), events::FollowCursorStop{.frame = 70}}},
      {"a cursor follow taking over a hand-back",
       {zoom_cue(40, middle, Framing::wide, 500), follow_cursor(47, Framing::medium, 500),
        events::FollowCursorStop{.frame = 70}, zoom_cue(70, corner, Framing::close_up, 500)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<MetadataEvent> events{events::FollowTypeStart{.frame = 10, .zoom = Framing::close_up},
                                      events::FollowTypeStop{.frame = 40}};
    events.insert(events.end(), c.between.begin(), c.between.end());
    events.push_back(zoom_cue(100, whole, Framing::wide, 500));
    const ZoomConfig z = config_of(build_zoom_track(events, 130, kPlacement, Framing::wide));
    ZoomFollowState state;
    std::vector<NormalizedRect> views;
    for (std::uint64_t f = 0; f < 130; ++f) {
      // The drift is small enough to keep the follow views inside the canvas. At an edge a view
      // would be pushed back and could stand still although its point moves.
      const Vec2 cursor{0.3 + 0.003 * double(f), 0.3 + 0.002 * double(f)};
      const Vec2 caret{0.7 - 0.002 * double(f), 0.65};
      views.push_back(zoom_rect_at(z, f, cursor, caret, 30, state));
    }
    // Looks for a view shown exactly twice with a different one on each side: A B B C fails, while
    // A B B B C passes as a rest. The comparison is exact, since even a slow move changes the
    // numbers. The loop bounds leave out frames that lack two neighbours before or one after.
    for (std::size_t f = 2; f + 1 < views.size(); ++f)
      EXPECT_FALSE(views[f] == views[f - 1] && !(views[f - 1] == views[f - 2]) && !(views[f + 1] == views[f]))
          << "frame " << f << " shows frame " << f - 1 << "'s view mid-move";
    expect_rect(views.back(), whole, "at the last keyframe");
  }
}

// A forward move starts at its frame with no progress, so frame 10 still shows the first view and
// 11 is the first that differs.
TEST(ZoomRectAt, RemembersWhetherTheCameraHasMoved) {
  const MetadataEvent events[] = {zoom_cue(10, {0.4, 0.4, 0.2, 0.2}, Framing::close_up, 500)};
  const ZoomConfig z = config_of(build_zoom_track(events, 100, kPlacement, Framing::wide));
  ZoomFollowState state;
  for (std::uint64_t f = 0; f <= 10; ++f) {
    zoom_rect_at(z, f, std::nullopt, std::nullopt, 30, state);
    EXPECT_FALSE(state.moved) << f;  // held since the first frame
  }
  zoom_rect_at(z, 11, std::nullopt, std::nullopt, 30, state);
  EXPECT_TRUE(state.moved);
  zoom_rect_at(z, 60, std::nullopt, std::nullopt, 30, state);
  EXPECT_TRUE(state.moved);  // and stays where the move left it
}

// The keyframes are written by hand because the framing step already keeps a view at 0.01 or more,
// and rectangles this small would not get past it. The lookup must hold the limit itself, as a
// width of 0 would mean endless magnification; 0.01 is a hundredfold.
TEST(ZoomRectAt, ARectangleOfNoSizeIsMagnifiedAtMostAHundredTimes) {
  ZoomConfig z;
  z.keyframes = {{.frame = 0, .rect = {0.5, 0.5, 0, 0}}, {.frame = 10, .rect = {0.2, 0.2, -1, 0.001}}};
  ZoomFollowState state;
  // One frame on each keyframe, one between them and one after the last, so a negative width is
  // met both in a blend and at rest.
  for (std::uint64_t f : {0u, 5u, 10u, 20u}) {
    const NormalizedRect r = zoom_rect_at(z, f, std::nullopt, std::nullopt, 30, state);
    EXPECT_GE(r.w, 0.01) << f;
    EXPECT_GE(r.h, 0.01) << f;
  }
}

}  // namespace
}  // namespace tapeloom

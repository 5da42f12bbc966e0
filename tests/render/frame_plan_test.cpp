/*
 * Turns lists of metadata events into session tracks, looks up single frames with plan_frame, and
 * checks the camera, masks, cursor and background that come out. Tracks holds the layout, config
 * and tracks of one session. PlanState is passed to successive lookups and owns the mask storage
 * that the returned inputs point into. SessionBackground supplies a changing background separately
 * from plan_frame. The last test joins these pieces with a Compositor and counts the allocations
 * of the frames after a short warm-up.
 */
#include "render/frame_plan.hpp"

#include <gtest/gtest.h>

#include "allocation_counter.hpp"
#include "core/json_value.hpp"
#include "support/log_capture.hpp"
#include "pixel_fixtures.hpp"
#include "render/background/background_frame.hpp"
#include "render/compositor.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

using testing::pixel_at;

// A mask over the middle half of the page, there from frame 0. Lower z comes first in the planned
// masks, whatever the order of the events. Its opacity is set by show() with the same id.
MetadataEvent mask(std::string id, double z, bool inverted) {
  return events::MaskCreate{.frame = 0, .id = std::move(id), .rect = {0.25, 0.25, 0.5, 0.5},
                            .color = {0, 0, 0, 255}, .blur = 0.2, .feather = 4, .inverted = inverted, .z = z};
}
// Takes the mask of the same id to opacity 0.5, at once when ms is 0 and otherwise as a fade: 1000
// ms is 30 frames at 30 fps.
MetadataEvent show(std::string id, std::uint32_t ms = 0) {
  return events::MaskKeyframe{.frame = 0, .id = std::move(id), .props = parse_json(R"({"opacity":0.5})").value(),
                              .transition_ms = ms};
}

// A session's tracks as the driver builds them, on a 320 × 180 canvas with
// the content in its middle.
struct Tracks {
  // The bar sits above the content: 20 + 10 = 30 and 10 + 135 = 145. A page point (x, y) lands on
  // the canvas at ((40 + 240x) / 320, (30 + 135y) / 180), the mapping behind the expected cameras
  // below.
  CanvasLayout layout{.canvas_width = 320, .canvas_height = 180, .content_x = 40, .content_y = 30,
                      .content_width = 240, .content_height = 135, .window_x = 40, .window_y = 20,
                      .window_width = 240, .window_height = 145, .bar_height = 10};
  RenderConfig config;
  SessionTracks tracks;

  explicit Tracks(std::span<const MetadataEvent> events) {
    config.project.output.width = 320;
    config.project.output.height = 180;
    // Linear easing puts the camera at exactly half the change half way through a move, so
    // expected values can be worked out by hand.
    config.project.zoom.default_easing = Easing::linear();
    // config is filled in as well as read: masks and zoom keyframes from the events end up in it.
    tracks = build_session_tracks(events, 100, layout, config).value();
  }
};

TEST(PlanFrame, LooksUpTheCameraAndTheMasksOfEachFrame) {
  const MetadataEvent events[] = {mask("b", 1, false), mask("a", 0, true), show("a"), show("b", 1000),
                                  events::Zoom{.frame = 10, .rect = {0.4, 0.4, 0.2, 0.2}, .framing = Framing::cover,
                                               .transition_ms = 1000}};
  testing::LogCapture log;
  Tracks t(events);
  PlanState state;
  SessionAssets assets;
  const FrameInputs before = plan_frame(t.tracks, 5, state, assets);
  EXPECT_EQ(before.zoom, (NormalizedRect{0, 0, 1, 1}));
  ASSERT_EQ(before.masks.size(), 2u);
  EXPECT_TRUE(before.masks[0].inverted);  // z 0 first
  EXPECT_DOUBLE_EQ(before.masks[0].state.opacity, 0.5);
  EXPECT_LT(before.masks[1].state.opacity, 0.5);  // still fading in
  // The inputs view the state's own storage, so a later plan_frame with this state may overwrite
  // before.masks.
  EXPECT_EQ(before.masks.data(), state.masks.data());

  const FrameInputs moving = plan_frame(t.tracks, 25, state, assets);
  // The move takes 1000 ms = 30 frames from frame 10, so frame 25 is half way. The target width is
  // 0.2 * 135 / 180 = 0.15, and 1 + (0.15 - 1) * 0.5 = 0.575.
  EXPECT_NEAR(moving.zoom.w, 1 + (0.2 * 135.0 / 180 - 1) * 0.5, 1e-9);
  const FrameInputs there = plan_frame(t.tracks, 40, state, assets);
  EXPECT_NEAR(there.zoom.w, 0.15, 1e-9);

  std::vector<std::string> infos;
  for (const auto& l : log.lines())
    if (l.target == "tapeloom::render") infos.push_back(l.message);
  ASSERT_FALSE(infos.empty());
  EXPECT_EQ(infos.front(), "Masks: 2 layer(s)");  // the first line of the tracks, after the camera's
  EXPECT_NE(std::find(infos.begin(), infos.end(), "Project: 320x180 @ 30 fps"), infos.end());
  // Written back by build_session_tracks; the single Zoom event accounts for two keyframes.
  EXPECT_EQ(t.config.project.masks.size(), 2u);
  EXPECT_EQ(t.config.project.zoom.keyframes.size(), 2u);
}

TEST(PlanFrame, TheCameraFollowsThePointerAndTheCaret) {
  const MetadataEvent events[] = {
      events::Action{.frame = 0, .action = "hover", .x = 0.5, .y = 0.5},
      events::FollowCursorStart{.frame = 10, .zoom = Framing::medium, .transition_ms = 0},
      events::Action{.frame = 40, .action = "hover", .x = 0.9, .y = 0.8},
      events::FollowCursorStop{.frame = 60},
      events::FollowTypeStart{.frame = 70, .rect = {0.1, 0.1, 0.3, 0.05}, .zoom = Framing::close_up,
                              .transition_ms = 0},
      events::CaretMove{.frame = 70, .x = 0.2, .y = 0.3},
      events::CaretMove{.frame = 90, .x = 0.2, .y = 0.3},
      events::FollowTypeStop{.frame = 95}};
  testing::LogCapture quiet;
  Tracks t(events);
  PlanState state;
  SessionAssets assets;
  const double size = 0.55 * 0.75;  // medium × the content's width (240 of 320)
  auto centre = [](const NormalizedRect& r) { return Vec2{r.x + r.w / 2, r.y + r.h / 2}; };
  // Walks through the frames in order instead of jumping to the three that are checked, so the
  // state carries over from one frame to the next.
  for (std::uint64_t f = 0; f < 100; ++f) {
    const FrameInputs in = plan_frame(t.tracks, f, state, assets);
    if (f == 20) {  // still over the page's middle: the canvas point (0.5, 0.5417)
      EXPECT_NEAR(in.zoom.w, size, 1e-9);
      EXPECT_NEAR(centre(in.zoom).x, 0.5, 1e-9);
      EXPECT_NEAR(centre(in.zoom).y, (30 + 0.5 * 135) / 180.0, 1e-9);
    }
    if (f == 55) {  // the pointer reached (0.9, 0.8) of the page: the view is pushed inside the canvas
      // The pointer is at (40 + 216) / 320 = 0.8 of the canvas. Half the view, 0.20625, would put
      // the right edge at 1.00625, so it is held at 1.
      EXPECT_NEAR(in.zoom.x + in.zoom.w, std::min(1.0, (40 + 0.9 * 240) / 320.0 + size / 2), 1e-9);
    }
    if (f == 85) {  // the caret, close-up: 0.35 × 0.75
      EXPECT_NEAR(in.zoom.w, 0.35 * 0.75, 1e-9);
      // The caret is at (40 + 48) / 320 = 0.275, far enough from the left edge for a view 0.2625
      // wide to stay centred on it.
      EXPECT_NEAR(centre(in.zoom).x, (40 + 0.2 * 240) / 320.0, 1e-6);
    }
  }
}

TEST(PlanFrame, TheCameraFollowsTheCursorTrackNotACarriedDropFileCard) {
  const MetadataEvent events[] = {
      events::Action{.frame = 0, .action = "hover", .x = 0.2, .y = 0.2},
      events::FollowCursorStart{.frame = 0, .zoom = Framing::close_up, .transition_ms = 0},
      events::DropFile{.frame = 10, .start = {0.9, 0.9}, .target = {0.7, 0.1, 0.2, 0.2},
                       .style = DropFileStyle::materialize, .duration_ms = 1000, .settle_ms = 300}};
  testing::LogCapture quiet;
  Tracks t(events);
  // The same cursor track (the gesture's waypoints stay in it) without the
  // card: the camera must not tell the two apart.
  SessionTracks no_card = t.tracks;
  no_card.dropfiles.gestures.clear();
  // One state per set of tracks, so that neither lookup can influence the other.
  PlanState with_state, without_state;
  SessionAssets assets;
  bool card_seen = false;
  for (std::uint64_t f = 0; f < 80; ++f) {
    const FrameInputs with = plan_frame(t.tracks, f, with_state, assets);
    const FrameInputs without = plan_frame(no_card, f, without_state, assets);
    EXPECT_EQ(with.zoom, without.zoom) << f;
    // The gesture runs 1000 ms = 30 frames from frame 10, so frame 25 is the middle of the carry.
    if (f == 25) {  // carried: the drawn cursor is the card's, in the drag style
      card_seen = with.cursor.position != without.cursor.position;
      EXPECT_EQ(with.cursor.style, kDropCursorStyle);
    }
  }
  // Without this, equal cameras would prove nothing: the card has to have moved the drawn cursor
  // away from the track.
  EXPECT_TRUE(card_seen);
}

TEST(PlanFrame, MaskDistancesFollowTheCanvasOverTheOutputSize) {
  MetadataEvent events[] = {mask("a", 0, false), show("a")};
  std::get<events::MaskCreate>(events[0]).distance = 10;
  Tracks t(events);
  t.config.project.output.width = 640;
  Tracks bigger_output = t;
  // The tracks are built again because the first ones were made for a 320 output. The layout stays
  // 320 wide, so distances scale by 320 / 640 and 10 becomes 5.
  bigger_output.tracks = build_session_tracks(events, 100, t.layout, bigger_output.config).value();
  PlanState state;
  SessionAssets assets;
  EXPECT_DOUBLE_EQ(plan_frame(bigger_output.tracks, 0, state, assets).masks[0].state.distance, 5);
}

TEST(SessionBackground, DrawsOnlyWhenTheBackgroundChangesOverTime) {
  testing::ScopedEnv cpu_only("TAPELOOM_DISABLE_GPU_BG", "1");  // the same on machines with and without a GPU
  testing::LogCapture log;
  const BackgroundConfig red{.kind = SolidBackground{"#ff0000"}};
  const auto still = build_bg_timeline({}, red, 30);
  SessionBackground none = SessionBackground::start(still, 8, 8);
  // at() gives null for a timeline without changes; the later calls dereference its result because
  // their timelines do change.
  EXPECT_EQ(none.at(still, 0, 30), nullptr);
  EXPECT_TRUE(log.lines().empty());  // no GPU renderer asked for

  const MetadataEvent events[] = {events::BackgroundChange{.frame = 10, .target = parse_json(R"({"color":"#0000ff"})").value(),
                                                           .transition_ms = 1000}};
  const auto timeline = build_bg_timeline(events, red, 30);
  SessionBackground changing = SessionBackground::start(timeline, 8, 8);
  const auto lines = log.lines();
  // The warning comes from start(), before any at() call, and appears once.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, LogLevel::warn);
  EXPECT_TRUE(lines[0].message.starts_with("GPU background renderer unavailable (")) << lines[0].message;
  EXPECT_TRUE(lines[0].message.ends_with("); animated bg will use CPU rasterisation (slower, same output)"));
  EXPECT_EQ(pixel_at(*changing.at(timeline, 0, 30), 3, 3), rgba_word(255, 0, 0));
  // Frame 25 is 15 of the 30 transition frames in. Half the linear light encodes in sRGB as about
  // 0.735, and 0.735 * 255 rounds to 188 = 0xbc; mixing the encoded bytes would give about 128.
  EXPECT_EQ(pixel_at(*changing.at(timeline, 25, 30), 3, 3), rgba_word(0xbc, 0, 0xbc));  // half way, in linear light
  EXPECT_EQ(pixel_at(*changing.at(timeline, 40, 30), 3, 3), rgba_word(0, 0, 255));
}

TEST(SessionBackground, TheSessionsOwnBackgroundIsNotDrawnASecondTime) {
  testing::ScopedEnv cpu_only("TAPELOOM_DISABLE_GPU_BG", "1");
  testing::LogCapture quiet;
  const BackgroundConfig red{.kind = SolidBackground{"#ff0000"}};
  const MetadataEvent events[] = {events::BackgroundChange{.frame = 10, .target = parse_json(R"({"color":"#0000ff"})").value(),
                                                           .transition_ms = 0}};
  const auto timeline = build_bg_timeline(events, red, 30);
  SessionBackground background = SessionBackground::start(timeline, 8, 8);
  // What the compositor drew for the seed (marked, to tell it from a second drawing).
  const Canvas drawn = testing::solid_canvas(8, 8, rgba_word(250, 1, 2));
  // Offers the drawing under the seed's key. Frame 0 then shows the marked colour instead of
  // ff0000, while the change at frame 10 is a hard cut to another background, so blue has to be
  // drawn.
  background.reuse_cpu_drawing(timeline.front().key, drawn);
  EXPECT_EQ(pixel_at(*background.at(timeline, 0, 30), 3, 3), rgba_word(250, 1, 2));
  EXPECT_EQ(pixel_at(*background.at(timeline, 10, 30), 3, 3), rgba_word(0, 0, 255));
}

TEST(FrameLoopPath, FramesAfterTheFirstAllocateNothing) {
  if (!kCountsAllocations) GTEST_SKIP() << "allocation counting is off under AddressSanitizer";
  const MetadataEvent events[] = {
      mask("spot", 1, true), mask("blur", 0, false), show("spot"), show("blur"),
      // Badges that fade while the frames are counted.
      events::KeyCombo{.frame = 1, .keys = {"Control", "P"}}, events::KeyCombo{.frame = 30, .keys = {"Enter"}},
      events::Frame{.frame = 0, .rect = {0.3, 0.3, 0.3, 0.3}, .framing = Framing::wide, .transition_ms = 2000},
      events::BackgroundChange{.frame = 0, .target = parse_json(R"({"color":"#0000ff"})").value(),
                               .transition_ms = 2000}};
  testing::LogCapture quiet;
  OutputConfig output;
  output.width = 320;
  output.height = 180;
  ChromeConfig chrome;
  chrome.style = ChromeStyle::macos;
  const BackgroundConfig red{.kind = SolidBackground{"#ff0000"}};
  auto compositor = Compositor::create(output, red, chrome, {}, {}, {.width = 400, .height = 225, .scale_factor = 2});
  ASSERT_TRUE(compositor);
  RenderConfig config;
  config.project.output = output;
  config.project.background = red;
  SessionTracks tracks = build_session_tracks(events, 100, compositor->layout(), config).value();
  tracks.background = build_bg_timeline(events, red, output.fps);
  SessionBackground background = SessionBackground::start(tracks.background, 320, 180);
  SessionAssets assets = load_session_assets(config.project, compositor->layout());
  const Canvas frame = testing::solid_canvas(400, 225, rgba_word(200, 200, 200));
  // state, out and timings stay outside the lambda so that buffers grown in one frame are there
  // for the next.
  PlanState state;
  Canvas out;
  CompositeTimings timings{};
  auto render = [&](std::uint64_t f) {
    FrameInputs in = plan_frame(tracks, f, state, assets);
    in.frame = frame;
    in.background = background.at(tracks.background, f, output.fps);
    return compositor->compose_frame(in, assets, out, timings);
  };
  // Three uncounted frames let the reused buffers reach their working size.
  for (std::uint64_t f = 0; f < 3; ++f) ASSERT_TRUE(render(f));
  {
    // The block ends this counter before frame 60, whose background drawing is allowed to
    // allocate.
    testing::AllocationCount count;
    // Results are dropped so that no assertion code runs while allocations are counted.
    for (std::uint64_t f = 3; f < 60; ++f) (void)render(f);  // the camera and the background move until 60
    EXPECT_EQ(count.count(), 0);
  }
  // The background settles at 60: drawn once (and cached), then only copied.
  ASSERT_TRUE(render(60));
  testing::AllocationCount count;
  for (std::uint64_t f = 61; f < 80; ++f) (void)render(f);
  EXPECT_EQ(count.count(), 0);
}

}  // namespace
}  // namespace tapeloom

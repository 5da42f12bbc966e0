// The per-frame cost of the cursor layer on a 1920x1080 canvas: the lookup
// of the frame's cursor in a session's tracks (300 clicks, 20 drags, 200
// scroll gestures) and its drawing, at rest, with ripples, under a 1.6 zoom,
// as the scroll capsule, as the touch cursor, and as a large image cursor
// under zoom (resampled every frame).
#include <benchmark/benchmark.h>

#include <vector>

#include "render/cursor/cursor.hpp"

namespace {

using namespace tapeloom;

constexpr std::uint32_t kFps = 60;

std::vector<MetadataEvent> session_events() {
  std::vector<MetadataEvent> ev;
  for (int i = 0; i < 300; ++i)
    ev.push_back(events::Action{.frame = std::uint64_t(i) * 40, .action = "click", .x = (i % 17) / 17.0,
                                .y = (i % 11) / 11.0, .cursor_style = "pointer"});
  for (int i = 0; i < 20; ++i)
    ev.push_back(events::Drag{.frame = std::uint64_t(i) * 600 + 20, .from = {0.2, 0.2}, .to = {0.8, 0.6},
                              .duration_ms = 500});
  for (int i = 0; i < 200; ++i)
    ev.push_back(events::ScrollGesture{.frame = 13000 + std::uint64_t(i) * 60, .x = 0.5, .y = 0.5, .dir_y = 1, .speed = 120});
  return ev;
}

Canvas page() {
  Canvas c = *Canvas::create(1920, 1080);
  for (std::uint32_t y = 0; y < c.height; ++y)
    for (std::uint32_t x = 0; x < c.width; ++x)
      write_pixel(c.at(x, y), rgba_word(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 200, 255));
  return c;
}

enum class Scene { resting, ripples, zoomed, scrolling, touch, image_zoomed };

void BM_CursorFrame(benchmark::State& state, Scene scene) {
  const std::vector<MetadataEvent> events = session_events();
  CursorConfig config;
  const CursorTracks tracks{.motion = build_cursor_track(events, kFps),
                            .scroll = scroll_indicator_track(scroll_gestures(events), 10, kFps, 30000),
                            .ripple_frames = config.click_effect.duration_frames};
  if (scene == Scene::touch) config.preset = CursorPresetSel::name("mobile");
  CursorSprites sprites = CursorSprites::build(config, 1.0);
  if (scene == Scene::image_zoomed) {
    // A 256-pixel picture, the largest an image cursor is kept at.
    CursorSet set;
    Canvas picture = *Canvas::create(146, 256);
    picture.fill(rgba_word(200, 30, 30, 255));
    set.stored(kCursorDefault) = CursorSlot{.source = std::move(picture)};
    sprites = CursorSprites(std::move(set), 1.0);
  }
  Canvas canvas = page();
  std::vector<ActiveRipple> ripples;
  const FramePlacement placement{.content_x = 160,
                                 .content_y = 90,
                                 .content_w = 1600,
                                 .content_h = 900,
                                 .magnification = scene == Scene::zoomed || scene == Scene::image_zoomed ? 1.6 : 1.0};
  // A frame of the chosen kind: gliding towards a click, just after one, or
  // in the middle of a scroll.
  const std::uint64_t f = scene == Scene::ripples ? 4005 : scene == Scene::scrolling || scene == Scene::touch ? 13001 : 4030;
  for (auto _ : state) {
    const CursorFrame frame = cursor_frame_at(tracks, f, ripples);
    draw_cursor(canvas, frame, placement, config, sprites);
    benchmark::DoNotOptimize(canvas.pixels.data());
  }
}

BENCHMARK_CAPTURE(BM_CursorFrame, resting, Scene::resting)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CursorFrame, ripples, Scene::ripples)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CursorFrame, zoomed, Scene::zoomed)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CursorFrame, scrolling, Scene::scrolling)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CursorFrame, touch, Scene::touch)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_CursorFrame, image_zoomed, Scene::image_zoomed)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

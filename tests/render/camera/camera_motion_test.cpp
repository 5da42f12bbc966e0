// The camera of a session as a viewer sees it: a recorded-like sign-up form,
// typed into field by field with the camera following the caret, planned
// and composed frame by frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <utility>
#include <vector>

#include "render/compositor.hpp"
#include "render/frame_plan.hpp"
#include "render/pixel_fixtures.hpp"
#include "support/log_capture.hpp"

namespace tapeloom {
namespace {

constexpr std::uint32_t kPageW = 800, kPageH = 450;
// The two fields, fractions of the page: the second lies below the first and
// starts further left, where the first field's typing ends up far right.
constexpr double kField1Y = 0.30, kField2Y = 0.48, kFieldX = 0.25;

// A form: a white page with grey "text" lines, two bordered fields, and
// letters typed into them (dark blocks), so that any motion of the camera
// changes the picture.
Canvas form_page() {
  return testing::canvas_from(kPageW, kPageH, [](std::uint32_t x, std::uint32_t y) {
    const double fx = (x + 0.5) / kPageW, fy = (y + 0.5) / kPageH;
    for (double field : {kField1Y, kField2Y}) {
      if (std::abs(fy - field) < 0.035 && fx > kFieldX - 0.01 && fx < 0.8) {
        if (std::abs(fy - field) > 0.03) return rgba_word(120, 130, 150);  // the field's border
        if (std::abs(fy - field) < 0.015 && (x / 7) % 2 == 0) return rgba_word(30, 30, 40);  // letters
        return rgba_word(255, 255, 255);
      }
    }
    if ((y / 9) % 3 == 0 && (x / 23) % 4 != 3) return rgba_word(200, 205, 215);  // text lines
    return rgba_word(246, 247, 250);
  });
}

// Typing `chars` characters from frame `from`, one every `every` frames
// (with the jitter of a real recording), the caret advancing `step` of the
// page per character. Gives the frame of the follow's stop.
std::uint64_t type_into(std::vector<MetadataEvent>& events, std::uint64_t from, int chars, std::uint64_t every, double y,
               double step) {
  events.push_back(events::Action{.frame = from - 4, .action = "click", .x = kFieldX + 0.05, .y = y,
                                  .cursor_style = "text"});
  events.push_back(events::FollowTypeStart{.frame = from, .rect = {kFieldX, y - 0.03, 0.55, 0.06},
                                           .zoom = Framing::close_up});
  std::uint64_t f = from + 1;
  for (int i = 0; i < chars; ++i) {
    f += every + (i % 3 == 1 ? 1 : 0);
    events.push_back(events::CaretMove{.frame = f, .x = kFieldX + 0.01 + step * (i + 1), .y = y});
  }
  events.push_back(events::Action{.frame = f + 2, .action = "type"});
  events.push_back(events::FollowTypeStop{.frame = f + 2});
  return f + 2;
}

double luma(const std::uint8_t* p) { return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2]; }

// The mean luma of a canvas, in levels.
double mean_luma(const Canvas& c) {
  double sum = 0;
  for (std::size_t i = 0; i < c.pixels.size(); i += 4) sum += luma(&c.pixels[i]);
  return sum / static_cast<double>(c.pixels.size() / 4);
}

TEST(CameraMotion, FollowingTwoFieldsInARowGlidesFromOneToTheNext) {
  testing::LogCapture quiet;
  OutputConfig output;
  output.width = 640;
  output.height = 360;
  ChromeConfig chrome;
  chrome.style = ChromeStyle::macos;
  const SourceGeometry source{.width = kPageW, .height = kPageH, .scale_factor = 1.0};
  BackgroundConfig background{.kind = BackgroundConfig::Gradient{
                                  {.type = GradientKind::linear, .angle = 135, .stops = {{"#1a1a2e", 0}, {"#16213e", 1}}}}};
  Compositor comp = *Compositor::create(output, background, chrome, CursorConfig{}, KeyboardConfig{}, source);

  // The first field typed briskly, the second slowly (a pan of a fraction of
  // a canvas pixel per frame), then the camera zooms out.
  std::vector<MetadataEvent> events;
  const std::uint64_t first_stop = type_into(events, 20, 16, 2, kField1Y, 0.025);
  const std::uint64_t second_start = first_stop + 20;
  const std::uint64_t second_stop = type_into(events, second_start, 6, 8, kField2Y, 0.004);
  events.push_back(events::Zoom{.frame = second_stop + 10, .rect = {0, 0, 1, 1}, .framing = Framing::wide});
  const std::uint64_t end = second_stop + 40;

  RenderConfig config;
  config.project.output = output;
  config.project.chrome = chrome;
  SessionTracks tracks = build_session_tracks(events, end, comp.layout(), config).value();
  ASSERT_EQ(tracks.zoom.follow_segments.size(), 2u);

  const Canvas page = form_page();
  PlanState state;
  SessionAssets assets;
  CompositeTimings timings{};
  // Per frame: the camera, the picture's mean luma, and whether the picture
  // differs from the frame before.
  std::vector<NormalizedRect> cameras;
  std::vector<double> brightness;
  std::vector<bool> changed;
  Canvas out, previous;
  for (std::uint64_t f = 0; f < end; ++f) {
    FrameInputs in = plan_frame(tracks, f, state, assets);
    in.frame = page;
    cameras.push_back(in.zoom);
    ASSERT_TRUE(comp.compose_frame(in, assets, out, timings));
    brightness.push_back(mean_luma(out));
    changed.push_back(out.pixels != previous.pixels);
    std::swap(out, previous);
  }

  // No cut: the brightness of the picture (the dark backdrop against the
  // light page) changes from frame to frame only as much as a gliding camera
  // changes it. Going out to the whole window in one frame changes it by
  // about fifty levels here; the fastest glide, the middle of the zoom
  // out, by about thirteen.
  double worst = 0;
  std::uint64_t worst_at = 0;
  for (std::uint64_t f = 1; f < end; ++f) {
    const double change = std::abs(brightness[f] - brightness[f - 1]);
    if (change > worst) worst = change, worst_at = f;
  }
  EXPECT_LT(worst, 30.0) << "at frame " << worst_at;

  // Between the first follow's start and the second's end the camera stays
  // close: never out to the whole window.
  const double follow = tracks.zoom.follow_segments[0].viewport_w;
  for (std::uint64_t f = 40; f < second_stop; ++f) EXPECT_NEAR(cameras[f].w, follow, 1e-9) << f;

  // Once a follow has blended in (18 frames: the default 600 ms), and while
  // its view is held after it, the camera's centre never turns back on
  // either axis.
  auto never_reverses = [&](std::uint64_t from, std::uint64_t to, const char* what) {
    int sign_x = 0, sign_y = 0;
    for (std::uint64_t f = from + 1; f < to; ++f) {
      const double dx = (cameras[f].x + cameras[f].w / 2) - (cameras[f - 1].x + cameras[f - 1].w / 2);
      const double dy = (cameras[f].y + cameras[f].h / 2) - (cameras[f - 1].y + cameras[f - 1].h / 2);
      for (auto [d, sign, axis] : {std::tuple{dx, &sign_x, "x"}, std::tuple{dy, &sign_y, "y"}}) {
        if (std::abs(d) < 1e-12) continue;
        const int s = d > 0 ? 1 : -1;
        EXPECT_TRUE(*sign == 0 || *sign == s) << what << ": the " << axis << " motion turns at frame " << f;
        *sign = s;
      }
    }
  };
  never_reverses(20 + 18, second_start, "the first field");
  never_reverses(second_start + 18, second_stop + 10, "the second field");

  // The slow pan along the second field moves the picture on every frame,
  // instead of a whole pixel now and then.
  const std::uint64_t pan_from = second_start + 25;
  for (std::uint64_t f = pan_from; f < second_stop - 6; ++f) {
    ASSERT_NE(cameras[f].x, cameras[f - 1].x) << f;  // the camera moves...
    EXPECT_TRUE(changed[f]) << "the picture stands still at frame " << f;
  }
}

}  // namespace
}  // namespace tapeloom

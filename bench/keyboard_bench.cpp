// Drawing the keystroke badges of one 1920x1080 frame with the session's
// font (glyphs cached after the first frame), auto theme: one combination of
// three keys, and the full three rows, at the default scale 5 and at 1.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "render/keys/keyboard.hpp"

namespace {

using namespace tapeloom;

void BM_DrawBadges(benchmark::State& state, int rows, double scale) {
  Font font = std::move(*Font::embedded());
  KeyCapPainter caps;
  Canvas canvas = *Canvas::create(1920, 1080);
  canvas.fill(rgba_word(240, 240, 240));
  const std::vector<std::string> combos[3] = {{"\xe2\x8c\x98", "\xe2\x87\xa7", "P"}, {"Ctrl", "C"}, {"\xe2\x86\xb5"}};
  std::vector<KeystrokeBadge> badges;
  for (int i = 0; i < rows; ++i) badges.push_back({combos[i], 0.25});
  KeyboardConfig config;
  config.scale = scale;
  for (auto _ : state) {
    draw_keyboard_overlay(canvas, badges, config, font, caps);
    benchmark::DoNotOptimize(canvas.pixels.data());
  }
}

BENCHMARK_CAPTURE(BM_DrawBadges, one_row_scale5, 1, 5.0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DrawBadges, three_rows_scale5, 3, 5.0)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DrawBadges, one_row_scale1, 1, 1.0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

#pragma once
// One key cap of a keystroke badge: drop shadow, rim and fill, three
// rounded rectangles drawn over each other in one pass. The pixels are
// exactly those of three successive fill_rounded_rect calls (draw.hpp). Over
// opaque pixels the three blends run in integer vector lanes, eight pixels at
// a time where the processor has AVX2: at the layers' whole alphas where they
// cover fully, at each layer's alpha per pixel on the corner arcs; other
// pixels blend one by one.
#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "render/draw/canvas.hpp"

namespace tapeloom {

// A rounded rectangle as fill_rounded_rect takes it.
struct CapLayer {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0, radius = 0;
};

// Kept for a session: the corner coverage of each radius it has drawn and
// the blend tables of the last colours, so that caps after the first frame
// compute neither and allocate nothing. Not shareable between threads.
class KeyCapPainter {
 public:
  static constexpr std::size_t kLayers = 3;

  // Draws the layers, bottom first, each in its colour word (whose alpha
  // carries the fade).
  void paint(Canvas& canvas, const std::array<std::uint32_t, kLayers>& colours,
             const std::array<CapLayer, kLayers>& layers);

 private:
  // Coverage of the pixels of a top-left corner square, radius x radius, row
  // by row: as fill_rounded_rect computes it before multiplying by alpha
  // (1 inside, -1 outside the arc). The other corners mirror it.
  struct Corner {
    std::uint32_t radius = 0;
    std::vector<double> coverage;
  };
  // A layer's corner alphas at its colour's alpha (-1: left alone).
  struct CornerAlpha {
    std::uint32_t radius = 0;
    std::uint8_t alpha = 0;
    bool ready = false;
    std::vector<std::int16_t> table;
  };
  const Corner& corner(std::uint32_t radius);
  void prepare_tables(const std::array<std::uint32_t, kLayers>& colours);
  const CornerAlpha& corner_alpha(std::size_t k, std::uint32_t radius);

  std::deque<Corner> corners_;
  std::array<CornerAlpha, kLayers> corner_alpha_;  // a deque keeps earlier corners in place as it grows
  bool tables_ready_ = false;
  std::array<std::uint32_t, kLayers> colours_{};
  // luts_[mask][channel][value]: an opaque pixel's channel after the full
  // coverage blends of the layers whose bits are set in mask, in order.
  std::array<std::array<std::array<std::uint8_t, 256>, 3>, 1 << kLayers> luts_{};
  // The same blends for two pixels' channels at once, in 16-bit lanes: per
  // layer 255 - alpha (0 in the alpha lanes) and colour × alpha + 128.
  std::array<std::array<std::uint16_t, 8>, kLayers> keep_{}, add_{};
};

}  // namespace tapeloom

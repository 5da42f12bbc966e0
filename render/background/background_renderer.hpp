#pragma once
// Drawing a background configuration over a whole canvas: on the CPU, or on
// the GPU where one is available. The per-frame background picks its
// renderer once per session and falls back to the CPU for what the GPU
// cannot draw.
#include <cstdint>
#include <memory>

#include "core/background_config.hpp"
#include "core/error.hpp"
#include "render/draw/canvas.hpp"

namespace tapeloom {

class BackgroundRenderer {
 public:
  enum class Outcome { drawn, not_supported };
  virtual ~BackgroundRenderer() = default;
  // Draws `config` over all of `out`, whose size is the renderer's canvas
  // size. not_supported: this renderer cannot draw that kind (the caller
  // draws it on the CPU); an error: this frame failed, the next may not.
  virtual Result<Outcome> draw(const BackgroundConfig& config, Canvas& out) = 0;
};

class CpuBackgroundRenderer final : public BackgroundRenderer {
 public:
  Result<Outcome> draw(const BackgroundConfig& config, Canvas& out) override;
};

// The GPU renderer for a width × height canvas; an error saying why when
// there is none (no device, switched off, not built in).
Result<std::unique_ptr<BackgroundRenderer>> open_gpu_background(std::uint32_t width, std::uint32_t height);

}  // namespace tapeloom

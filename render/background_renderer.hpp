#pragma once
// Drawing solid and gradient backgrounds of one canvas size, over and over,
// while a session's background changes over time. Two implementations: the
// CPU rasteriser (CpuBackground, render/background.hpp), which draws
// everything, and the GPU renderer (GpuBackground, render/gpu_bg.hpp), which
// draws solid colours and gradients of up to 8 stops when the machine has a
// usable Vulkan device. SessionBackground chooses once per session render and
// falls back to the CPU.
#include <cstdint>
#include <memory>
#include <string>

#include "core/background_config.hpp"
#include "core/error.hpp"
#include "render/canvas.hpp"

namespace tapeloom {

class RowBands;

enum class BackgroundDrawn {
  drawn,
  not_supported,  // a kind this renderer leaves to another (image backgrounds on the GPU)
};

class BackgroundRenderer {
 public:
  virtual ~BackgroundRenderer() = default;
  // Draws `config` over all of `out`, which it first makes canvas-sized
  // (reusing its buffer, so a frame after the first allocates nothing).
  virtual Result<BackgroundDrawn> draw(const BackgroundConfig& config, Canvas& out) = 0;
  // False once a failure has left the renderer unfit for later draws (a
  // lost device, work that never finished); it is then never used again.
  virtual bool usable() const { return true; }
};

// Which warning a failed GPU draw logs: a background drawn once and cached,
// or one drawn anew for every frame of a transition.
enum class BackgroundUse { cached, per_frame };

// The renderer of one session render: the GPU one when it could be opened,
// else the CPU rasteriser, which also draws what the GPU leaves or fails at.
// Used on the render's thread only.
class SessionBackground {
 public:
  // Draws on the CPU only. `bands` (may be null) splits the CPU's rows over
  // the compositor's threads; it must outlive this object.
  SessionBackground(std::uint32_t width, std::uint32_t height, RowBands* bands);
  // Draws on `gpu` first (may be null).
  SessionBackground(std::uint32_t width, std::uint32_t height, RowBands* bands,
                    std::unique_ptr<BackgroundRenderer> gpu);
  ~SessionBackground();
  SessionBackground(SessionBackground&&) noexcept;
  SessionBackground& operator=(SessionBackground&&) noexcept;

  // Opens the GPU renderer for a timeline of `keyframes` keyframes and logs
  // whether it is ready or why the CPU draws instead (once).
  static SessionBackground open(std::uint32_t width, std::uint32_t height, std::size_t keyframes, RowBands* bands);

  // Draws `config` over all of `out` (made canvas-sized). Never fails: a GPU
  // failure logs a warning and the CPU draws; a failure of the GPU device
  // itself switches the rest of the render to the CPU.
  void draw(const BackgroundConfig& config, Canvas& out, BackgroundUse use);

  bool uses_gpu() const { return gpu_ != nullptr; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }

 private:
  std::uint32_t width_, height_;
  std::unique_ptr<BackgroundRenderer> cpu_;
  std::unique_ptr<BackgroundRenderer> gpu_;
  // The last GPU warning logged, so a refusal repeated every frame (a
  // gradient of too many stops) is logged once.
  std::string last_warning_;
};

}  // namespace tapeloom

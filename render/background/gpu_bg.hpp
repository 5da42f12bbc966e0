#pragma once
// Solid and gradient backgrounds of one canvas size drawn by a Vulkan compute
// shader and read back into an RGBA canvas. The Vulkan loader is opened at
// run time, so a machine without one still runs (on the CPU rasteriser).
//
// The shader follows the CPU rasteriser's rules (linear-light stop mixing,
// linear alpha, the same 4x4 ordered dither, and the same sampling point: the
// integer pixel index, since half a pixel's shift is a dozen levels near the
// dark end of a gradient) with these differences: it dithers red, green and
// blue only and applies the dither to solid colours and end colours too, it
// works in single precision, and equal stop positions get a minimum span of
// 1e-6. Output stays within a level or two of the CPU's.
#include <chrono>
#include <cstdint>
#include <memory>

#include "render/background/background_renderer.hpp"

namespace tapeloom {

// Largest canvas side the GPU renderer takes.
inline constexpr std::uint32_t kGpuBackgroundMaxSide = 16384;
// Most gradient stops the shader's stop block holds.
inline constexpr std::size_t kGpuBackgroundMaxStops = 8;

struct GpuBackgroundOptions {
  // How long one draw waits for the device before it counts as hung.
  std::chrono::nanoseconds timeout = std::chrono::seconds(5);
};

class GpuBackground final : public BackgroundRenderer {
 public:
  // open_gpu_background(width, height) is this with the default options.
  // Opens the loader, picks a device (hardware first, then a software one)
  // and builds everything a draw needs. Fails when TAPELOOM_DISABLE_GPU_BG is
  // "1", when a side exceeds kGpuBackgroundMaxSide, when there is no usable
  // device, or when the device cannot hold a canvas of this size.
  static Result<std::unique_ptr<GpuBackground>> create(std::uint32_t width, std::uint32_t height,
                                                       GpuBackgroundOptions options = {});
  ~GpuBackground() override;
  GpuBackground(const GpuBackground&) = delete;
  GpuBackground& operator=(const GpuBackground&) = delete;

  // Draws `config` over all of `out`, which it first makes canvas-sized
  // (reusing its buffer, so a frame after the first allocates nothing).
  // Image backgrounds are not_supported (nothing is touched); gradients with
  // no stops or more than kGpuBackgroundMaxStops fail without touching the
  // device. A device failure or a time-out fails this draw and retires the
  // renderer: every later draw is not_supported, for the CPU to draw.
  Result<Outcome> draw(const BackgroundConfig& config, Canvas& out) override;
  // Whether a device failure or a time-out has retired the renderer.
  bool lost() const;

  // The device's name as the driver reports it ("llvmpipe (LLVM ...)").
  const char* device_name() const;

 private:
  struct Device;
  explicit GpuBackground(std::unique_ptr<Device> device);
  std::unique_ptr<Device> device_;
};

}  // namespace tapeloom

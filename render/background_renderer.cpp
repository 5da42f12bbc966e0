/*
 * Draws a session's backgrounds on the GPU when one could be opened, and on the CPU otherwise. The
 * CPU renderer is always built, so a frame the GPU fails or declines is drawn by it within the
 * same call. Once dropped, the GPU renderer is not reopened.
 */
#include "render/background_renderer.hpp"

#include "core/log.hpp"
#include "render/background.hpp"
#include "render/gpu_bg.hpp"

namespace tapeloom {
namespace {

constexpr std::string_view kLogTarget = "tapeloom::render";

}  // namespace

// A null GPU renderer is how draw recognises a CPU-only session.
SessionBackground::SessionBackground(std::uint32_t width, std::uint32_t height, RowBands* bands)
    : SessionBackground(width, height, bands, nullptr) {}

SessionBackground::SessionBackground(std::uint32_t width, std::uint32_t height, RowBands* bands,
                                     std::unique_ptr<BackgroundRenderer> gpu)
    : width_(width), height_(height), cpu_(std::make_unique<CpuBackground>(width, height, bands)), gpu_(std::move(gpu)) {}

SessionBackground::~SessionBackground() = default;
SessionBackground::SessionBackground(SessionBackground&&) noexcept = default;
SessionBackground& SessionBackground::operator=(SessionBackground&&) noexcept = default;

// A GPU failure is not passed on: it is logged and yields a CPU-only session. `keyframes` is used
// only in the log.
SessionBackground SessionBackground::open(std::uint32_t width, std::uint32_t height, std::size_t keyframes,
                                          RowBands* bands) {
  auto gpu = GpuBackground::create(width, height);
  if (!gpu) {
    log_warn(kLogTarget,
             "GPU background renderer unavailable ({}); animated bg will use CPU rasterisation (slower, same output)",
             gpu.error().chain());
    return SessionBackground(width, height, bands);
  }
  log_info(kLogTarget, "GPU background renderer ready ({}x{}) — animated bg timeline with {} keyframes", width, height,
           keyframes);
  log_debug(kLogTarget, "GPU background device: {}", (*gpu)->device_name());
  // The move empties the result, so the device name has to be logged before it.
  return SessionBackground(width, height, bands, std::move(*gpu));
}

void SessionBackground::draw(const BackgroundConfig& config, Canvas& out, BackgroundUse use) {
  if (gpu_) {
    auto drawn = gpu_->draw(config, out);
    // A successful call that did not draw, such as not_supported, falls through to the CPU without
    // a warning.
    if (drawn && *drawn == BackgroundDrawn::drawn) return;
    if (!drawn) {
      const std::string why = drawn.error().chain();
      // Only a change of message is logged: errors A, A, B, A give three warnings.
      if (why != last_warning_) {
        log_warn(kLogTarget, "GPU background render failed ({}); {}", why,
                 use == BackgroundUse::cached ? "using CPU fallback" : "CPU fallback");
        last_warning_ = why;
      }
      // A device that failed or never finished is not trusted with another
      // frame: the CPU draws the rest of this render.
      if (!gpu_->usable()) gpu_.reset();
    }
  }
  // Last resort: a failure here is only logged, and the caller is not told that `out` was not
  // drawn.
  if (auto drawn = cpu_->draw(config, out); !drawn)
    log_warn(kLogTarget, "background not drawn: {}", drawn.error().chain());
}

}  // namespace tapeloom

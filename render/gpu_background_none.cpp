// A build without a GPU background renderer: every session draws its
// backgrounds on the CPU.
#include "render/background_renderer.hpp"

namespace tapeloom {

Result<std::unique_ptr<BackgroundRenderer>> open_gpu_background(std::uint32_t, std::uint32_t) {
  return fail("no GPU renderer in this build");
}

}  // namespace tapeloom

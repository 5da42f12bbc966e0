#include "core/output_config.hpp"

#include <gtest/gtest.h>

namespace tapeloom {
namespace {

TEST(OutputConfig, EffectiveSizeFitsTheVirtualDisplay) {
  struct Case {
    std::uint32_t w, h;
    std::optional<std::uint32_t> vw, vh;
    std::uint32_t want_w, want_h;
  };
  const Case cases[] = {
      {1920, 1080, 1280, 800, 1280, 720},
      {1920, 1080, 3840, 2160, 3840, 2160},
      {1920, 1080, 1000, 1000, 1000, 563},  // 562.5 rounds away from zero
      {1280, 720, 1366, 768, 1365, 768},
      {1920, 1080, 1280, std::nullopt, 1920, 1080},
      {1920, 1080, std::nullopt, 800, 1920, 1080},
      {1920, 1080, 0, 800, 1920, 1080},
      {1920, 1080, 1280, 0, 1920, 1080},
      {0, 1080, 1280, 800, 0, 1080},
      // Scaled up past the u32 range: clamped, never wrapped.
      {1, 1, 4294967295u, 4294967295u, 4294967295u, 4294967295u},
      {2, 1, 4294967295u, 4294967295u, 4294967295u, 2147483648u},
  };
  for (const auto& c : cases) {
    OutputConfig o{.width = c.w, .height = c.h, .virtual_display_width = c.vw, .virtual_display_height = c.vh};
    EXPECT_EQ(o.effective_width(), c.want_w) << c.w << "x" << c.h;
    EXPECT_EQ(o.effective_height(), c.want_h) << c.w << "x" << c.h;
  }
}

}  // namespace
}  // namespace tapeloom

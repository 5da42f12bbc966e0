/*
 * Checks how OutputConfig derives its effective size from the optional virtual display, and how it
 * is read from and written to JSON. The size test works on plain structs. The JSON test reads
 * objects and arrays, compares the result with a struct, writes it back as text and reads that
 * again. Its last part lists malformed inputs with the exact message each must produce, so a
 * change of wording fails here.
 */
#include "core/output_config.hpp"

#include <gtest/gtest.h>

#include "tests/core/config_read.hpp"

namespace tapeloom {
namespace {

TEST(OutputConfig, EffectiveSizeFitsTheVirtualDisplay) {
  struct Case {
    std::uint32_t w, h;
    std::optional<std::uint32_t> vw, vh;
    std::uint32_t want_w, want_h;
  };
  // The smaller of the two ratios scales both sides, which keeps the aspect. For 1280x720 in
  // 1366x768 the ratios are about 1.0672 and 1.0667, so height decides and the width is 1365.33,
  // rounded to 1365. If either display side is absent or zero, the configured size is returned
  // unchanged.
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

TEST(OutputConfig, ReadsAndWritesItsMembers) {
  using testing::read_error;
  using testing::read_text;
  const char* base = R"("width": 1280, "height": 720, "fps": 60, "codec": "libx265", "quality": 0.8, "preset": "slow")";
  auto got = read_text<OutputConfig>(std::string("{") + base + "}");
  ASSERT_TRUE(got) << got.error().text();
  // The text names neither the virtual display sizes nor provenance, so these take their defaults:
  // unset, unset and true.
  EXPECT_EQ(*got, (OutputConfig{1280, 720, 60, "libx265", 0.8f, "slow", std::nullopt, std::nullopt, true}));
  // Keys come out in alphabetical order and unset sizes are left out. Quality is held as a float,
  // so 0.8 shows its nearest float value once printed as a double. Reading that longer number back
  // gives the same float.
  EXPECT_EQ(testing::tree_text(*got),
            R"({"codec":"libx265","fps":60,"height":720,"preset":"slow","provenance":true,)"
            R"("quality":0.800000011920929,"width":1280})");
  EXPECT_EQ(read_text<OutputConfig>(testing::tree_text(*got)), *got);

  got = read_text<OutputConfig>(std::string("{") + base +
                                R"(, "virtual_display_width": 1366, "virtual_display_height": null, "provenance": false})");
  ASSERT_TRUE(got) << got.error().text();
  // A null size means the same as an absent one, and it is not written out again.
  EXPECT_EQ(got->virtual_display_width, 1366u);
  EXPECT_EQ(got->virtual_display_height, std::nullopt);
  EXPECT_FALSE(got->provenance);
  EXPECT_EQ(testing::tree_text(*got),
            R"({"codec":"libx265","fps":60,"height":720,"preset":"slow","provenance":false,)"
            R"("quality":0.800000011920929,"virtual_display_width":1366,"width":1280})");

  // In array form the members go by position. The first six are required and the last three may be
  // left off.
  EXPECT_EQ(read_text<OutputConfig>(R"([8, 6, 1, "c", 1, "p"])"), (OutputConfig{8, 6, 1, "c", 1.0f, "p"}));
  EXPECT_EQ(read_text<OutputConfig>(R"([8, 6, 1, "c", 1, "p", 4, 3, false])"),
            (OutputConfig{8, 6, 1, "c", 1.0f, "p", 4u, 3u, false}));

  // A null provenance is refused, though it may be absent. Where the base text already holds fps
  // or quality, the repeated key's later value is the one refused.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"width": 1, "height": 1, "fps": 1, "codec": "c", "quality": 1})", "missing field `preset`"},
      {R"({"height": 1})", "missing field `width`"},
      {std::string("{") + base + R"(, "provenance": null})", "invalid type: null, expected a boolean"},
      {std::string("{") + base + R"(, "fps": 30.0})", "invalid type: floating point `30.0`, expected u32"},
      {std::string("{") + base + R"(, "quality": "high"})", "invalid type: string \"high\", expected f32"},
      {R"([8, 6, 1, "c", 1])", "invalid length 5, expected struct OutputConfig with 9 elements"},
      {R"([8, 6, 1, "c", 1, "p", 4, 3, false, 0])", "invalid length 10, expected fewer elements in array"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_error<OutputConfig>(text), want) << text;
}

}  // namespace
}  // namespace tapeloom

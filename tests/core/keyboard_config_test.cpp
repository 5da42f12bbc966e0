/*
 * Reads KeyboardConfig from JSON text in object and array form and compares either the resulting
 * struct or the exact error text. The defaults are then written as a tree and read back, which
 * ties the writer to the reader.
 */
#include "core/keyboard_config.hpp"

#include <gtest/gtest.h>

#include "tests/core/config_read.hpp"

namespace tapeloom {
namespace {

TEST(KeyboardConfig, ReadsWithDefaultsAndRefusesWithTheReaderTexts) {
  using testing::read_error;
  using testing::read_text;
  // Absent scale and theme fall back to 5.0 and automatic, in arrays as well, so [true, 45] equals
  // a default config. A theme may also be an object with one member, as in {"dark": null}. A zero
  // fade and a negative scale are accepted.
  const std::pair<const char*, KeyboardConfig> reads[] = {
      {R"({"enabled": false, "fade_duration_frames": 30})", {false, 30, 5.0, KeyboardTheme::automatic}},
      {R"({"enabled": true, "fade_duration_frames": 45, "scale": 2})", {true, 45, 2.0, KeyboardTheme::automatic}},
      {R"({"enabled": true, "fade_duration_frames": 0, "scale": -1, "theme": {"dark": null}})",
       {true, 0, -1.0, KeyboardTheme::dark}},
      {R"([true, 45])", {}},
      {R"([true, 45, 1.5])", {true, 45, 1.5, KeyboardTheme::automatic}},
      {R"([true, 45, 1.5, "light"])", {true, 45, 1.5, KeyboardTheme::light}},
  };
  for (const auto& [text, want] : reads) EXPECT_EQ(read_text<KeyboardConfig>(text), want) << text;

  // Numbers are not converted: 45.0 is refused for an integer although it is whole. An empty
  // object names `enabled`, the first missing member. A null is refused even for scale, which may
  // be left out. Arrays that are too short are told the full count of 4, though two elements are
  // enough.
  const std::pair<const char*, const char*> fails[] = {
      {R"({"fade_duration_frames": 30})", "missing field `enabled`"},
      {R"({"enabled": true})", "missing field `fade_duration_frames`"},
      {R"({})", "missing field `enabled`"},
      {R"({"enabled": true, "fade_duration_frames": 45.0})", "invalid type: floating point `45.0`, expected u32"},
      {R"({"enabled": true, "fade_duration_frames": -1})", "invalid value: integer `-1`, expected u32"},
      {R"({"enabled": true, "fade_duration_frames": 1, "theme": "Dark"})",
       "unknown variant `Dark`, expected one of `auto`, `light`, `dark`"},
      {R"({"enabled": true, "fade_duration_frames": 1, "scale": null})", "invalid type: null, expected f64"},
      {R"({"enabled": 1, "fade_duration_frames": 1})", "invalid type: integer `1`, expected a boolean"},
      {R"([])", "invalid length 0, expected struct KeyboardConfig with 4 elements"},
      {R"([true])", "invalid length 1, expected struct KeyboardConfig with 4 elements"},
      {R"([true, 1, 1, "auto", 1])", "invalid length 5, expected fewer elements in array"},
      {R"("on")", "invalid type: string \"on\", expected struct KeyboardConfig"},
  };
  for (const auto& [text, want] : fails) EXPECT_EQ(read_error<KeyboardConfig>(text), want) << text;

  EXPECT_EQ(testing::tree_text(KeyboardConfig{}),
            R"({"enabled":true,"fade_duration_frames":45,"scale":5.0,"theme":"auto"})");
  // Goes through the tree directly, without text in between.
  EXPECT_EQ(read_json<KeyboardConfig>(to_json_tree(KeyboardConfig{})), KeyboardConfig{});
}

}  // namespace
}  // namespace tapeloom

/*
 * Pins the exact JSON a BackgroundConfig is written as, the JSON shapes it is read from and the
 * error text for input that is refused. Writing is checked both as text and as a value tree, and
 * the tree is then read back to an equal config. Reading is driven by tables: read_text takes the
 * inputs that must parse, read_error those that must not, and a failing row is named by its own
 * JSON text. The tests share no mutable state, so they can run in any order.
 */
#include "core/background_config.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "tests/core/config_read.hpp"

namespace tapeloom {
namespace {

using testing::read_error;
using testing::read_text;

// The two raw literals join with nothing between them, so the line break adds no byte to the
// compared text. Here type stands before gradient and angle, and whole numbers keep their ".0";
// changing either breaks the comparison.
const char* kDefaultText =
    R"({"type":"gradient","gradient":{"type":"linear","angle":135.0,"stops":[{"color":"#1a1a2e","position":0.0},)"
    R"({"color":"#16213e","position":1.0}]}})";

TEST(BackgroundConfig, IdentityTextIsByteExact) {
  BackgroundConfig bg{BackgroundConfig::Gradient{{GradientKind::linear, 135, {{"#1a1a2e", 0}, {"#16213e", 1}}}}};
  EXPECT_EQ(serialize_background(bg), kDefaultText);
  EXPECT_EQ(serialize_background({BackgroundConfig::Solid{"#fff\"x"}}), R"({"type":"solid","color":"#fff\"x"})");
  EXPECT_EQ(serialize_background({BackgroundConfig::Image{"/a b.png"}}), R"({"type":"image","path":"/a b.png"})");
  // JSON has no infinity, so the angle is written as null, while an empty stop list still appears
  // as [].
  BackgroundConfig radial{BackgroundConfig::Gradient{{GradientKind::radial, std::numeric_limits<double>::infinity(), {}}}};
  EXPECT_EQ(serialize_background(radial), R"({"type":"gradient","gradient":{"type":"radial","angle":null,"stops":[]}})");

  // The value form holds the same members, ordered by name.
  EXPECT_EQ(testing::tree_text(bg),
            R"({"gradient":{"angle":135.0,"stops":[{"color":"#1a1a2e","position":0.0},)"
            R"({"color":"#16213e","position":1.0}],"type":"linear"},"type":"gradient"})");
  // The tree has gradient before type, so reading it back also shows that the tag need not come
  // first.
  auto back = deserialize_background_config(to_json_tree(bg));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, bg);
}

TEST(BackgroundConfig, ReadsObjectAndArrayForms) {
  const BackgroundConfig white{BackgroundConfig::Solid{"#ffffff"}};
  const BackgroundConfig g90{BackgroundConfig::Gradient{{GradientKind::linear, 90, {{"#1a1a2e", 0}, {"#ffffff", 1}}}}};
  // Each row pairs a JSON text with the config it must give. In array form the tag comes first and
  // the fields follow by position. The third row carries a gradient of the wrong type beside a
  // solid colour, and it is ignored because the solid variant has no such field. A gradient kind
  // may also be a map with one key whose value is {} or null. Integers and decimals read alike: 90
  // and 90.0 both equal g90.
  const std::pair<const char*, BackgroundConfig> cases[] = {
      {R"({"color": "#ffffff", "type": "solid"})", white},
      {R"(["solid", "#ffffff"])", white},
      {R"({"type": "solid", "color": "#ffffff", "gradient": 5})", white},
      {R"(["gradient", ["linear", 90, [["#1a1a2e", 0], ["#ffffff", 1]]]])", g90},
      {R"({"type": "gradient", "gradient": {"type": {"linear": {}}, "angle": 90.0,
          "stops": [{"color": "#1a1a2e", "position": 0}, {"position": 1, "color": "#ffffff"}]}})", g90},
      {R"({"type": "gradient", "gradient": {"type": {"radial": null}, "angle": 0, "stops": []}})",
       BackgroundConfig{BackgroundConfig::Gradient{{GradientKind::radial, 0, {}}}}},
      {R"({"type": "image", "path": "bg.jpg"})", BackgroundConfig{BackgroundConfig::Image{"bg.jpg"}}},
  };
  for (const auto& [text, want] : cases) {
    auto got = read_text<BackgroundConfig>(text);
    // Stops the test on a failed parse, because the next line dereferences the result.
    ASSERT_TRUE(got) << text << ": " << got.error().text();
    EXPECT_EQ(*got, want) << text;
  }
  // Array form is accepted on input only; output is the object form. The result is dereferenced
  // unchecked, which relies on the loop above having parsed this same text.
  EXPECT_EQ(serialize_background(*read_text<BackgroundConfig>(R"(["solid", "#ffffff"])")),
            R"({"type":"solid","color":"#ffffff"})");
}

TEST(BackgroundConfig, RefusesWithTheReaderTexts) {
  // Lengths in the messages leave out the tag of the outer array: ["solid", "#ffffff", 5] has
  // three elements but reports 2, and ["solid"] reports 0. In the gradient's own array the kind is
  // an ordinary field and counts, so ["linear", 0] reports 2 of 3. Variant names are
  // case-sensitive, hence the refusal of "Solid".
  const std::pair<const char*, const char*> cases[] = {
      {R"({"color": "#fff"})", "missing field `type`"},
      {R"([])", "missing field `type`"},
      {R"("solid")", "invalid type: string \"solid\", expected internally tagged enum BackgroundConfig"},
      {R"(null)", "invalid type: null, expected internally tagged enum BackgroundConfig"},
      {R"({"type": "Solid", "color": "#fff"})", "unknown variant `Solid`, expected one of `solid`, `gradient`, `image`"},
      {R"({"type": 0, "color": "#fff"})", "invalid type: integer `0`, expected variant identifier"},
      // What a merge of {"type": "solid"} over the default gradient gives.
      {R"({"type": "solid", "gradient": {"type": "linear", "angle": 1, "stops": []}})", "missing field `color`"},
      {R"(["solid", "#ffffff", 5])", "invalid length 2, expected 1 element in sequence"},
      {R"(["solid"])", "invalid length 0, expected struct variant BackgroundConfig::Solid with 1 element"},
      {R"(["gradient"])", "invalid length 0, expected struct variant BackgroundConfig::Gradient with 1 element"},
      {R"(["image"])", "invalid length 0, expected struct variant BackgroundConfig::Image with 1 element"},
      {R"({"type": "image", "path": 3})", "invalid type: integer `3`, expected a string"},
      {R"({"type": "gradient", "gradient": {"type": 1, "angle": 0, "stops": []}})",
       "invalid type: integer `1`, expected string or map"},
      {R"({"type": "gradient", "gradient": {"type": {"linear": 1}, "angle": 0, "stops": []}})",
       "invalid type: integer `1`, expected unit"},
      {R"({"type": "gradient", "gradient": {"type": {}, "angle": 0, "stops": []}})",
       "invalid value: map, expected map with a single key"},
      {R"({"type": "gradient", "gradient": {"type": "conic", "angle": 0, "stops": []}})",
       "unknown variant `conic`, expected `linear` or `radial`"},
      {R"({"type": "gradient", "gradient": {"type": "radial", "stops": []}})", "missing field `angle`"},
      {R"({"type": "gradient", "gradient": {"type": "linear", "angle": "90", "stops": []}})",
       "invalid type: string \"90\", expected f64"},
      {R"({"type": "gradient", "gradient": {"type": "linear", "angle": 0, "stops": {}}})",
       "invalid type: map, expected a sequence"},
      {R"({"type": "gradient", "gradient": {"type": "linear", "angle": 0, "stops": [{"color": "#fff"}]}})",
       "missing field `position`"},
      {R"({"type": "gradient", "gradient": {"type": "linear", "angle": 0, "stops": [["#fff"]]}})",
       "invalid length 1, expected struct GradientStop with 2 elements"},
      {R"({"type": "gradient", "gradient": {"type": "linear", "angle": 0, "stops": [["#fff", 0, 1]]}})",
       "invalid length 3, expected 2 elements in sequence"},
      {R"({"type": "gradient", "gradient": {"type": "linear", "angle": 0, "stops": ["#fff"]}})",
       "invalid type: string \"#fff\", expected struct GradientStop"},
      {R"({"type": "gradient", "gradient": ["linear", 0]})", "invalid length 2, expected struct GradientConfig with 3 elements"},
      {R"({"type": "gradient", "gradient": 1})", "invalid type: integer `1`, expected struct GradientConfig"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_error<BackgroundConfig>(text), want) << text;
}

}  // namespace
}  // namespace tapeloom

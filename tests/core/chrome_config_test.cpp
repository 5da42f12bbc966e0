/*
 * Pins how a ChromeConfig is read from JSON and written back. Object cases splice kRequired
 * between braces and append only the members under test. They pass through read_text in its
 * default tree mode, so a repeated name takes its last value and written members come out sorted.
 */
#include "core/chrome_config.hpp"

#include <gtest/gtest.h>

#include "tests/core/config_read.hpp"

namespace tapeloom {
namespace {

using testing::read_error;
using testing::read_text;

// Holds no braces and no trailing comma, so a caller adds both braces and starts each extra member
// with a comma.
const char* kRequired =
    R"("style": "phone", "theme": "light", "title": "Demo", "corner_radius": 12, "shadow": false,
       "padding": {"top": 1, "right": 2, "bottom": 3, "left": 4})";

TEST(ChromeConfig, ReadsDefaultsAndWritesTheStatusBarText) {
  auto got = read_text<ChromeConfig>(std::string("{") + kRequired + "}");
  ASSERT_TRUE(got) << got.error().text();
  // The last four values are the defaults for members the text leaves out. The unset image is also
  // missing from the written text below.
  const ChromeConfig want{ChromeStyle::phone, ChromeTheme::light, "Demo", 12, false, Padding{1, 2, 3, 4},
                          std::nullopt,       10,                 true,   StatusBarBg::automatic()};
  EXPECT_EQ(*got, want);
  EXPECT_EQ(testing::tree_text(want),
            R"({"corner_radius":12,"native_corner_radius":10,"padding":{"bottom":3,"left":4,"right":2,"top":1},)"
            R"("shadow":false,"status_bar":true,"status_bar_bg":"auto","style":"phone","theme":"light","title":"Demo"})");

  // An explicit 0 must survive as 0 and not be taken for an unset radius, which would give 10.
  got = read_text<ChromeConfig>(std::string("{") + kRequired +
                                R"(, "image": "bar.png", "native_corner_radius": 0, "status_bar_bg": "#1A2b3C"})");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->image, "bar.png");
  EXPECT_EQ(got->native_corner_radius, 0u);
  EXPECT_EQ(got->status_bar_bg, StatusBarBg::rgba(0x1a, 0x2b, 0x3c));
  JsonValue tree = to_json_tree(*got);
  EXPECT_EQ(*tree.find("status_bar_bg"), JsonValue("#1a2b3c"));
  EXPECT_EQ(*tree.find("image"), JsonValue("bar.png"));
  EXPECT_EQ(read_json<ChromeConfig>(tree), *got);

  // Array elements fill members in declared order: null is the seventh, image, and 3 the eighth,
  // native_corner_radius. The last two are left off and take their defaults.
  auto arr = read_text<ChromeConfig>(R"(["none", {"dark": null}, "t", 0, true, [5, 6, 7, 8], null, 3])");
  ASSERT_TRUE(arr) << arr.error().text();
  EXPECT_EQ(arr->style, ChromeStyle::none);
  EXPECT_EQ(arr->theme, ChromeTheme::dark);
  EXPECT_EQ(arr->padding, (Padding{5, 6, 7, 8}));
  EXPECT_EQ(arr->native_corner_radius, 3u);
  EXPECT_TRUE(arr->status_bar);
}

TEST(ChromeConfig, RefusesWithTheReaderTexts) {
  const std::string req = kRequired;
  // Appended members override those in kRequired, so "linux" replaces "phone" before the reader
  // sees it. With several members missing, the first declared one is named. Five array elements
  // fail because padding, the sixth, has no default, yet the text counts all 10.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"style": "macos"})", "missing field `theme`"},
      {R"({"theme": "dark"})", "missing field `style`"},
      {"{" + req + R"(, "style": "linux"})", "unknown variant `linux`, expected one of `macos`, `windows`, `none`, `phone`, `auto`"},
      {"{" + req + R"(, "theme": "Dark"})", "unknown variant `Dark`, expected `light` or `dark`"},
      {"{" + req + R"(, "padding": {"top": 1, "right": 2, "bottom": 3}})", "missing field `left`"},
      {"{" + req + R"(, "padding": [1, 2, 3]})", "invalid length 3, expected struct Padding with 4 elements"},
      {"{" + req + R"(, "status_bar_bg": 5})", "invalid type: integer `5`, expected a string"},
      {"{" + req + R"(, "status_bar_bg": "#fff"})", "invalid hex color: \"#fff\""},
      {"{" + req + R"(, "status_bar_bg": ""})", "status_bar_bg must be 'auto', 'off', or '#rrggbb[aa]'; got \"\""},
      {"{" + req + R"(, "status_bar": null})", "invalid type: null, expected a boolean"},
      {R"(["macos", "dark", "t", 0, true])", "invalid length 5, expected struct ChromeConfig with 10 elements"},
      {R"(7)", "invalid type: integer `7`, expected struct ChromeConfig"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_error<ChromeConfig>(text), want) << text;
}

}  // namespace
}  // namespace tapeloom

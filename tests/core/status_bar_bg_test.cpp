/*
 * Checks the status bar background setting as text and as JSON. The parser takes two keywords or a
 * hex colour, fmt() writes the value back in one normal form, and the JSON reader and writer carry
 * that same text.
 */
#include "core/status_bar_bg.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/core/config_read.hpp"

namespace tapeloom {
namespace {

TEST(StatusBarBg, AcceptsKeywordsAndFullHexColours) {
  struct Case {
    std::string text;
    StatusBarBg want;
    std::string written;
  };
  // Hex digits come back in lower case, and alpha ff is the same as no alpha: "#112233ff" is
  // written "#112233". Any other alpha is kept, even 00.
  const Case cases[] = {
      {"auto", StatusBarBg::automatic(), "auto"},
      {"off", StatusBarBg::off(), "off"},
      {"#1A2b3C", StatusBarBg::rgba(0x1a, 0x2b, 0x3c), "#1a2b3c"},
      {"#11223344", StatusBarBg::rgba(0x11, 0x22, 0x33, 0x44), "#11223344"},
      {"#112233ff", StatusBarBg::rgba(0x11, 0x22, 0x33), "#112233"},
      {"#00000000", StatusBarBg::rgba(0, 0, 0, 0), "#00000000"},
  };
  for (const auto& c : cases) {
    auto got = parse_status_bar_bg(c.text);
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
    EXPECT_EQ(got->fmt(), c.written) << c.text;
  }
}

TEST(StatusBarBg, RefusesEverythingElseWithTheQuotedText) {
  const std::string keyword_error = "status_bar_bg must be 'auto', 'off', or '#rrggbb[aa]'; got ";
  const std::pair<std::string, std::string> cases[] = {
      {"#fff", "invalid hex color: \"#fff\""},
      {"#12345g", "invalid hex color: \"#12345g\""},
      {"#1122334", "invalid hex color: \"#1122334\""},
      {"#+12345", "invalid hex color: \"#+12345\""},
      // Seven bytes, but not seven ASCII characters.
      {"#\xc3\xa9" "1234", "invalid hex color: \"#\xc3\xa9" "1234\""},
      {"Auto", keyword_error + "\"Auto\""},
      {" auto", keyword_error + "\" auto\""},
      {"", keyword_error + "\"\""},
      {"OFF", keyword_error + "\"OFF\""},
      {"red", keyword_error + "\"red\""},
      {"a\"b\\c\nd\re\tf'g", keyword_error + "\"a\\\"b\\\\c\\nd\\re\\tf'g\""},
      {std::string("x\x01y\x7f", 4), keyword_error + "\"x\\u{1}y\\u{7f}\""},
      {"x\xc2\x85y", keyword_error + "\"x\\u{85}y\""},
      {"\xc3\xa9t\xc3\xa9", keyword_error + "\"\xc3\xa9t\xc3\xa9\""},
  };
  for (const auto& [text, want] : cases) {
    auto got = parse_status_bar_bg(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error(), want);
  }
}

TEST(StatusBarBg, JsonIsTheText) {
  // A value that is not a string fails on its type; a string that does not parse gives the
  // parser's message unchanged.
  EXPECT_EQ(testing::read_error<StatusBarBg>("5"), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(testing::read_error<StatusBarBg>(R"("#fff")"), "invalid hex color: \"#fff\"");
  EXPECT_EQ(testing::read_text<StatusBarBg>(R"("#112233ff")"), StatusBarBg::rgba(0x11, 0x22, 0x33));
  EXPECT_EQ(to_json_line(StatusBarBg::rgba(1, 2, 3, 4)), R"("#01020304")");
  EXPECT_EQ(to_json_tree(StatusBarBg::off()), JsonValue("off"));
}

}  // namespace
}  // namespace tapeloom

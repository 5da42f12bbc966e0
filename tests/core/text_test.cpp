#include "core/text.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tapeloom {
namespace {

TEST(Text, Utf8ValidityFollowsTheStrictRules) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"plain ascii", true},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC", true},
      {"\xEF\xBF\xBD", true},            // U+FFFD itself
      {"\xF4\x8F\xBF\xBF", true},        // U+10FFFF
      {"\x80", false},                   // stray continuation
      {"\xC3", false},                   // cut short
      {"\xC3(", false},                  // bad continuation
      {"\xC0\xAF", false},               // overlong '/'
      {"\xE0\x80\xAF", false},           // overlong, three bytes
      {"\xED\xA0\x80", false},           // surrogate
      {"\xF4\x90\x80\x80", false},       // above U+10FFFF
      {"\xFF", false},
      {"ok\xFEok", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(Text, UnicodeTrimRemovesWhiteSpaceOnlyAndSurvivesMalformedBytes) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"  x  ", "x"},
      {"\t{\"a\":1}\r", "{\"a\":1}"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},           // no-break space, ideographic space
      {"\xE2\x80\xA8x y\xE2\x80\xA9", "x y"},   // line and paragraph separators
      {"   ", ""},
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},       // zero-width space is not white space
      {" \x80 ", "\x80"},                        // malformed bytes are kept
      {"x \xA0", "x \xA0"},                      // a lone continuation byte is not a space
  };
  for (const Case& c : cases) EXPECT_EQ(trim_unicode_space(c.in), c.out) << c.in;
}

TEST(Text, AsciiTrimLeavesOtherBytesAlone) {
  EXPECT_EQ(trim_ascii_space(" \t\n\v\f\rx y\r\n"), "x y");
  EXPECT_EQ(trim_ascii_space("\xC2\xA0x"), "\xC2\xA0x");
  EXPECT_EQ(trim_ascii_space(""), "");
}

// A value from outside is quoted whole up to 200 characters; a longer one is
// cut there, never inside a character, and says how long it was.
TEST(Text, QuotedValuesAreCutAt200CharactersWithTheirLength) {
  const std::string e_acute = "\u00e9";
  auto times = [](const std::string& unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  struct Case {
    const char* name;
    std::string text, open, close, want;
  } cases[] = {
      {"short", "abc", "`", "`", "`abc`"},
      {"empty", "", "'", "'", "''"},
      {"200 characters whole", std::string(200, 'a'), "", "", std::string(200, 'a')},
      {"201 characters cut", std::string(201, 'a'), "`", "`", "`" + std::string(200, 'a') + "\u2026` (201 characters)"},
      {"a number of 309 digits", "1" + std::string(308, '0'), "", "",
       "1" + std::string(199, '0') + "\u2026 (309 characters)"},
      {"two-byte characters counted as one", times(e_acute, 300), "\"", "\"",
       "\"" + times(e_acute, 200) + "\u2026\" (300 characters)"},
      {"four-byte characters never split", times("\U0001F600", 201), "", "",
       times("\U0001F600", 200) + "\u2026 (201 characters)"},
      {"bytes that are not UTF-8 count one each", std::string(150, 'a') + std::string(60, '\xff'), "", "",
       std::string(150, 'a') + std::string(50, '\xff') + "\u2026 (210 characters)"},
  };
  for (const Case& c : cases) EXPECT_EQ(quote_value(c.text, c.open, c.close), c.want) << c.name;
}

}  // namespace
}  // namespace tapeloom

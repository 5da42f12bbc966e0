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

}  // namespace
}  // namespace tapeloom

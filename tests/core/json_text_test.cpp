/*
 * Pins the exact text of the number and string formatters by comparing whole strings. The two JSON
 * float formatters add ".0" to whole numbers, turn NaN and infinities into null, and move to
 * exponents at different magnitudes. The plain formatter spells out all places instead and has
 * names for the non-finite values. The two string functions differ in which characters they escape
 * and in how.
 */
#include "core/json_text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tapeloom {
namespace {

// The rows bracket both switches to exponent form: 0.00001 and 1e15 are still plain, 0.000001 and
// 1e16 are not.
TEST(FloatText, SixtyFourBitRule) {
  struct Case {
    double value;
    std::string_view text;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {3.0, "3.0"},
      {1500.0, "1500.0"},
      {12.34, "12.34"},
      {-12.34, "-12.34"},
      {0.1, "0.1"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1e-7, "1e-7"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1e21, "1e+21"},
      {1e23, "1e+23"},
      {123456789012345680.0, "1.2345678901234568e+17"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_f64(c.value), c.text) << c.text;
}

// 0.8f widened to double is about 0.800000011920929, so "0.8" proves that the digits come from the
// float itself. The switches differ from the 64-bit ones: 1e12f and 1e-6f stay plain.
TEST(FloatText, ThirtyTwoBitRuleUsesThirtyTwoBitDigits) {
  struct Case {
    float value;
    std::string_view text;
  };
  const Case cases[] = {
      {0.8f, "0.8"},         {0.1f, "0.1"},     {1.0f, "1.0"},       {-0.0f, "-0.0"},
      {1e12f, "1000000000000.0"}, {1e13f, "1e+13"}, {1e-6f, "0.000001"}, {1e-7f, "1e-7"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(format_f32(c.value), c.text) << c.text;
}

TEST(PlainShortest, NeverUsesExponents) {
  EXPECT_EQ(format_plain_shortest(1.0), "1");
  EXPECT_EQ(format_plain_shortest(0.25), "0.25");
  EXPECT_EQ(format_plain_shortest(-0.0), "-0");
  EXPECT_EQ(format_plain_shortest(1e21), "1000000000000000000000");
  EXPECT_EQ(format_plain_shortest(1e-7), "0.0000001");
  // 2^64 has 20 digits, but the 17 digits 18446744073709552 already identify the double, so three
  // zeros fill the rest.
  EXPECT_EQ(format_plain_shortest(18446744073709551616.0), "18446744073709552000");  // digits, then zeros
  EXPECT_EQ(format_plain_shortest(-12.5), "-12.5");
  // The 5 stands at decimal place 324, hence 323 zeros before it.
  EXPECT_EQ(format_plain_shortest(5e-324), "0." + std::string(323, '0') + "5");
  EXPECT_EQ(format_plain_shortest(std::nan("")), "NaN");
  EXPECT_EQ(format_plain_shortest(-std::numeric_limits<double>::infinity()), "-inf");
}

TEST(StringText, EscapesOnlyWhatJsonNeeds) {
  std::string out;
  // The explicit length covers 17 bytes. The slash, 0x7f and the two bytes of é pass through
  // unescaped.
  append_json_string(out, std::string_view("a\"b\\c/d\b\t\n\f\r\x01\x1f\x7f\xc3\xa9", 17));
  EXPECT_EQ(out, "\"a\\\"b\\\\c/d\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xc3\xa9\"");
}

TEST(StringText, MessageQuotingEscapesEveryControlCharacter) {
  // The explicit length 9 keeps the string going past its NUL. In the last row the newline counts
  // as one of the 200 kept characters, which leaves 199 letters.
  const std::pair<std::string, std::string> cases[] = {
      {"plain é", "\"plain é\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {std::string("n\nr\rt\t0\0'", 9), "\"n\\nr\\rt\\t0\\u{0}'\""},
      {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
      {"\xc2\x85\xc2\x9f\xc2\xa0", "\"\\u{85}\\u{9f}\xc2\xa0\""},  // C1 escaped, U+00A0 kept
      {"\xc2", "\"\xc2\""},  // a lone lead byte is passed through
      // Cut at 200 characters before escaping, with the length of the whole.
      {"\n" + std::string(200, 'a'), "\"\\n" + std::string(199, 'a') + "\u2026\" (201 characters)"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(quote_for_message(text), want) << want;
}

}  // namespace
}  // namespace tapeloom

/*
 * Pins easing curves from text to evaluated value. parse_easing turns a name or a cubic-bezier
 * call into four control numbers, cubic_bezier_eval maps a progress value through them, and
 * serialize_easing writes them in a form that parses again. The JSON reader wraps the same parser
 * and adds a prefix to its errors.
 */
#include "core/easing.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tapeloom {
namespace {

std::string parse_error(std::string_view text) {
  Result<Easing> e = parse_easing(text);
  return e ? std::string("<parsed>") : e.error().text();
}

TEST(ParseEasing, NamesAndCubicBezier) {
  EXPECT_EQ(parse_easing("  ease-in  "), Easing::ease_in());
  // Trimming covers Unicode white space, here three UTF-8 bytes in front of the name, and not just
  // ASCII blanks.
  EXPECT_EQ(parse_easing("\xe3\x80\x80linear\t\n"), Easing::linear());  // U+3000 ideographic space
  EXPECT_EQ(parse_easing("ease"), (Easing{0.25, 0.1, 0.25, 1.0}));
  EXPECT_EQ(parse_easing("ease-out"), (Easing{0.0, 0.0, 0.58, 1.0}));
  EXPECT_EQ(parse_easing("ease-in-out"), (Easing{0.42, 0.0, 0.58, 1.0}));
  EXPECT_EQ(parse_easing("cubic-bezier( 0.1 , 0.7,1.0, 0.1 )"), (Easing{0.1, 0.7, 1.0, 0.1}));
  // Control numbers are not limited to 0 to 1, not even the x values.
  EXPECT_EQ(parse_easing("cubic-bezier(2, 0, -1, 1)"), (Easing{2, 0, -1, 1}));
  EXPECT_EQ(parse_easing("cubic-bezier(+.5, 5., 1E2, -0e-1)"), (Easing{0.5, 5, 100, -0.0}));
  // Checked member by member because NaN is unequal to itself, so comparing whole curves could not
  // succeed. The last number overflows to infinity and is not refused.
  Result<Easing> odd = parse_easing("cubic-bezier(inf, -Infinity, NaN, 1e999)");
  ASSERT_TRUE(odd);
  EXPECT_TRUE(std::isinf(odd->x1) && odd->x1 > 0);
  EXPECT_TRUE(std::isinf(odd->y1) && odd->y1 < 0);
  EXPECT_TRUE(std::isnan(odd->x2));
  EXPECT_TRUE(std::isinf(odd->y2));
}

TEST(ParseEasing, MalformedTexts) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // Names are case-sensitive, and the error quotes the trimmed text. Pieces are counted before
  // they are parsed: empty parentheses hold one empty piece, and "1,000, 0, 0, 1" splits into
  // five, so both fail on the count.
  const Case cases[] = {
      {"Ease", "unknown easing: Ease"},
      {"EASE-IN", "unknown easing: EASE-IN"},
      {"  bounce ", "unknown easing: bounce"},
      {"", "unknown easing: "},
      {"cubic-bezier (0.1, 0.7, 1.0, 0.1)", "unknown easing: cubic-bezier (0.1, 0.7, 1.0, 0.1)"},
      {"cubic-bezier(0.1, 0.7, 1.0, 0.1", "unknown easing: cubic-bezier(0.1, 0.7, 1.0, 0.1"},
      {"cubic-bezier()", "expected 4 values, got 1"},
      {"cubic-bezier(1,2,3,4,)", "expected 4 values, got 5"},
      {"cubic-bezier(1,2,3)", "expected 4 values, got 3"},
      {"cubic-bezier(0.1, , 0.3, 0.4)", "invalid number: cannot parse float from empty string"},
      {"cubic-bezier(0.1, a, 0.3, 0.4)", "invalid number: invalid float literal"},
      {"cubic-bezier(0x1, 0, 0, 1)", "invalid number: invalid float literal"},
      {"cubic-bezier(1 000, 0, 0, 1)", "invalid number: invalid float literal"},
      {"cubic-bezier(., 0, 0, 1)", "invalid number: invalid float literal"},
      {"cubic-bezier(1e, 0, 0, 1)", "invalid number: invalid float literal"},
      {"cubic-bezier(1,000, 0, 0, 1)", "expected 4 values, got 5"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_error(c.text), c.error) << c.text;
}

TEST(CubicBezierEval, KnownCurves) {
  for (int i = 0; i <= 100; ++i) {
    // With control points (0, 0) and (1, 1), x and y follow the same polynomial, so the output
    // equals the input.
    const double t = i / 100.0;
    EXPECT_NEAR(cubic_bezier_eval(Easing::linear(), t), t, 1e-15);
  }
  // Input outside 0 to 1 is clamped: -0.5 gives 0 and 1.7 gives 1.
  EXPECT_EQ(cubic_bezier_eval(Easing::linear(), -0.5), 0.0);
  EXPECT_EQ(cubic_bezier_eval(Easing::linear(), 1.7), 1.0);
  EXPECT_NEAR(cubic_bezier_eval(Easing::ease(), 0.25), 0.4085, 1e-4);
  EXPECT_NEAR(cubic_bezier_eval(Easing::ease(), 0.5), 0.8024, 1e-4);
  EXPECT_NEAR(cubic_bezier_eval(Easing::ease(), 0.75), 0.9605, 1e-4);
  // The curve is symmetric, as 0.42 is 1 - 0.58, so the midpoint maps to itself.
  EXPECT_NEAR(cubic_bezier_eval(Easing::ease_in_out(), 0.5), 0.5, 1e-12);
  // The ends have to be exact, even for control x values outside 0 to 1.
  for (const Easing& e : {Easing::ease(), Easing::ease_in(), Easing::ease_out(), Easing{2, 0, -1, 1}}) {
    EXPECT_EQ(cubic_bezier_eval(e, 0), 0.0);
    EXPECT_EQ(cubic_bezier_eval(e, 1), 1.0);
  }
}

TEST(EasingText, WritesNumbersAndReadsBack) {
  EXPECT_EQ(serialize_easing(Easing::ease()), "cubic-bezier(0.25, 0.1, 0.25, 1)");
  // Large values are written out in full, without an exponent, and negative zero keeps its sign.
  EXPECT_EQ(serialize_easing(Easing{-0.0, 1e21, NAN, -INFINITY}), "cubic-bezier(-0, 1000000000000000000000, NaN, -inf)");
  EXPECT_EQ(parse_easing(serialize_easing(Easing::ease_in_out())), Easing::ease_in_out());
  EXPECT_EQ(to_json_line(Easing::linear()), "\"cubic-bezier(0, 0, 1, 1)\"");
}

TEST(EasingJson, ReadsTextAndReportsParserErrors) {
  EXPECT_EQ(read_json<Easing>(JsonValue("ease-out")), Easing::ease_out());
  Result<Easing> bad = read_json<Easing>(JsonValue("bounce"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid easing: unknown easing: bounce");
  // A number is refused by type before the parser runs, so the "invalid easing" prefix is absent.
  bad = read_json<Easing>(JsonValue(1.5));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text(), "invalid type: floating point `1.5`, expected a string");
  // A default JsonValue is null, which reads as an unset easing.
  Result<std::optional<Easing>> unset = read_json<std::optional<Easing>>(JsonValue());
  ASSERT_TRUE(unset);
  EXPECT_FALSE(unset->has_value());
}

}  // namespace
}  // namespace tapeloom

/*
 * Pins how rectangles, points, crop insets and framing names pass between JSON and values.
 * read_tree and read_collected parse the same kind of text but differ in what reaches the reader,
 * and several cases depend on that: repeated names, overlong arrays and the map form of a name.
 * Written values are then read back through both a tree and a line of text.
 */
#include "core/geometry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tapeloom {
namespace {

// Reads `text` the way the configuration path does (value tree) or the way a
// metadata line's members are read (collected, repeated names kept).
template <class T>
Result<T> read_tree(std::string_view text) {
  Result<JsonValue> v = parse_json(text);
  EXPECT_TRUE(v) << text;
  // Building the tree drops repeated names, so the reader cannot report a duplicate on this path.
  return read_json<T>(to_value_tree(*v), ReadMode::tree);
}
template <class T>
Result<T> read_collected(std::string_view text) {
  Result<JsonValue> v = parse_json(text);
  EXPECT_TRUE(v) << text;
  // Hands over the parsed members unconverted, which is what lets a repeated name be reported.
  return read_json<T>(*v, ReadMode::collected);
}
template <class T>
std::string error_text(const Result<T>& r) {
  // The "<read>" marker makes an unexpected success visible in a text comparison.
  return r ? "<read>" : r.error().text();
}

TEST(NormalizedRect, ReadsObjectAndArrayForms) {
  // Integers are accepted for floating-point members, and the unknown "z" is ignored.
  EXPECT_EQ(read_tree<NormalizedRect>(R"({"x": 0, "y": 0, "w": 1, "h": 1, "z": [1]})"), (NormalizedRect{0, 0, 1, 1}));
  EXPECT_EQ(read_collected<NormalizedRect>("[0.1, 0.2, 0.3, 0.4]"), (NormalizedRect{0.1, 0.2, 0.3, 0.4}));
  // Nothing is clamped or refused by range: a negative origin, a width above 1 and a negative
  // height all read as given.
  EXPECT_EQ(read_tree<NormalizedRect>(R"({"x": -0.2, "y": 0, "w": 1.5, "h": -1})"), (NormalizedRect{-0.2, 0, 1.5, -1}));
}

TEST(NormalizedRect, ErrorTexts) {
  EXPECT_EQ(error_text(read_tree<NormalizedRect>("[0.1, 0.2, 0.3]")),
            "invalid length 3, expected struct NormalizedRect with 4 elements");
  // An overlong array is refused on both paths, but with different texts, so each needs its own
  // check.
  EXPECT_EQ(error_text(read_tree<NormalizedRect>("[0.1, 0.2, 0.3, 0.4, 0.5]")),
            "invalid length 5, expected fewer elements in array");
  EXPECT_EQ(error_text(read_collected<NormalizedRect>("[0.1, 0.2, 0.3, 0.4, 0.5]")),
            "invalid length 5, expected 4 elements in sequence");
  EXPECT_EQ(error_text(read_tree<NormalizedRect>(R"({"y": 0.2, "w": 0.3, "h": 0.4})")), "missing field `x`");
  // Both y and h are missing; the first in declared order is named.
  EXPECT_EQ(error_text(read_tree<NormalizedRect>(R"({"x": 0.1, "w": 0.3})")), "missing field `y`");
  EXPECT_EQ(error_text(read_collected<NormalizedRect>(R"({"x": 0.1, "x": 0.1, "y": 0, "w": 0, "h": 0})")),
            "duplicate field `x`");
  EXPECT_EQ(error_text(read_tree<NormalizedRect>(R"({"x": "0.5", "y": 0, "w": 1, "h": 1})")),
            "invalid type: string \"0.5\", expected f64");
  EXPECT_EQ(error_text(read_tree<NormalizedRect>("true")), "invalid type: boolean `true`, expected struct NormalizedRect");
}

TEST(Vec2, ReadsAndNamesItsForms) {
  EXPECT_EQ(read_collected<Vec2>(R"({"y": 2, "x": 0.5})"), (Vec2{0.5, 2}));
  EXPECT_EQ(error_text(read_collected<Vec2>("[1]")), "invalid length 1, expected struct Vec2 with 2 elements");
  EXPECT_EQ(error_text(read_collected<Vec2>(R"({"x": 1})")), "missing field `y`");
  EXPECT_EQ(to_json_line(Vec2{0.5, 1}), R"({"x":0.5,"y":1.0})");
}

TEST(WindowCropInsets, ReadsU32MembersInTopLeftBottomRightOrder) {
  // The order is top, left, bottom, right, so 4 is the bottom and 2 the right.
  EXPECT_EQ(read_collected<WindowCropInsets>("[10, 0, 4, 2]"), (WindowCropInsets{10, 0, 4, 2}));
  // 4294967295 is the largest u32; one more is refused in the cases below.
  EXPECT_EQ(read_collected<WindowCropInsets>(R"({"top": 10, "left": 0, "bottom": 0, "right": 4294967295})"),
            (WindowCropInsets{10, 0, 0, 4294967295u}));
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // The texts tell two failures apart: 10.0 and null have the wrong type, while -1 and 4294967296
  // are integers out of range. A repeated top is reported although other members are missing too.
  const Case cases[] = {
      {R"({"top": 10.0, "left": 0, "bottom": 0, "right": 0})", "invalid type: floating point `10.0`, expected u32"},
      {R"({"top": -1, "left": 0, "bottom": 0, "right": 0})", "invalid value: integer `-1`, expected u32"},
      {R"({"top": 4294967296, "left": 0, "bottom": 0, "right": 0})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"top": null, "left": 0, "bottom": 0, "right": 0})", "invalid type: null, expected u32"},
      {R"({"left": 0, "bottom": 0})", "missing field `top`"},
      {R"({"top": 0, "left": 0, "bottom": 0})", "missing field `right`"},
      {R"({"top": 0, "top": 0})", "duplicate field `top`"},
      {"[1, 2, 3]", "invalid length 3, expected struct WindowCropInsets with 4 elements"},
      {"7", "invalid type: integer `7`, expected struct WindowCropInsets"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_text(read_collected<WindowCropInsets>(c.text)), c.error) << c.text;
  EXPECT_EQ(to_json_line(WindowCropInsets{10, 0, 4, 2}), R"({"top":10,"left":0,"bottom":4,"right":2})");
}

TEST(Framing, ReadsNamesExactly) {
  EXPECT_EQ(read_tree<Framing>(R"("super-close-up")"), Framing::super_close_up);
  EXPECT_EQ(read_tree<Framing>(R"({"wide": null})"), Framing::wide);
  // An empty map beside the name passes only on the collected path; the tree path wants null
  // there, as the next check shows.
  EXPECT_EQ(read_collected<Framing>(R"({"wide": {}})"), Framing::wide);
  EXPECT_EQ(error_text(read_tree<Framing>(R"({"wide": {}})")), "invalid type: map, expected unit");
  EXPECT_EQ(error_text(read_tree<Framing>(R"("Wide")")),
            "unknown variant `Wide`, expected one of `super-close-up`, `close-up`, `medium`, `wide`, `cover`, "
            "`contain`");
  EXPECT_EQ(to_json_line(Framing::close_up), R"("close-up")");
  EXPECT_EQ(to_json_tree(Framing::contain), JsonValue("contain"));
}

TEST(NormalizedRect, WritesAndReadsBack) {
  const double inf = std::numeric_limits<double>::infinity();
  // The values are picked to expose lost precision: 0.30000000000000004 would come back as 0.3 if
  // digits were dropped in writing.
  const NormalizedRect cases[] = {{0, 0, 1, 1}, {0.1, 0.2, 0.30000000000000004, 1e-7}, {-0.0, 1e300, -5, 2.5}};
  for (const NormalizedRect& r : cases) {
    EXPECT_EQ(read_json<NormalizedRect>(to_json_tree(r)), r);
    EXPECT_EQ(read_json_text<NormalizedRect>(to_json_line(r)), r);
  }
  // JSON has no NaN or infinity, so both are written as null. Such a rectangle does not read back,
  // since null is refused for an f64.
  const NormalizedRect bad{0, std::nan(""), inf, 1};
  EXPECT_EQ(to_json_line(bad), R"({"x":0.0,"y":null,"w":null,"h":1.0})");
  // The same values as the line above, but the tree sorts its members, so h comes first.
  EXPECT_EQ(to_json_text(to_json_tree(bad)), R"({"h":1.0,"w":null,"x":0.0,"y":null})");
  EXPECT_EQ(error_text(read_json<NormalizedRect>(to_json_tree(bad))), "invalid type: null, expected f64");
}

}  // namespace
}  // namespace tapeloom

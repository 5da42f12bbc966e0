/*
 * Checks parsing, writing and sorting of JSON values. Text goes through parse_json into a value
 * that keeps member order and repeated names, and to_json_text writes it back the same way.
 * to_value_tree turns such a value into one with sorted, unique names, the form that set also
 * builds step by step. Numbers carry a kind, which decides how they are written and who refuses
 * them.
 */
#include "core/json_value.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace tapeloom {
namespace {

// Yields `depth` arrays inside each other, so nested(2) is "[[]]".
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(ParseJson, KeepsMemberOrderRepeatsAndNumberKinds) {
  Result<JsonValue> v = parse_json(R"( {"b": 1, "a": -2, "b": 1.0, "c": 18446744073709551615, "d": 18446744073709551616,
                                       "e": 1e2, "f": "\u0070\n", "g": [true, null, {}]} )");
  // ASSERT stops the test here, because the lines below dereference v.
  ASSERT_TRUE(v) << v.error().text();
  const JsonObject& o = v->as_object();
  ASSERT_EQ(o.size(), 8u);
  EXPECT_EQ(o[0].name, "b");
  EXPECT_EQ(o[1].name, "a");
  EXPECT_EQ(o[2].name, "b");
  EXPECT_EQ(o[0].value.kind(), JsonValue::Kind::unsigned_int);
  EXPECT_EQ(o[1].value.kind(), JsonValue::Kind::negative_int);
  EXPECT_EQ(o[1].value.as_i64(), -2);
  EXPECT_EQ(o[2].value.kind(), JsonValue::Kind::floating);
  // 2^64 - 1 is the largest integer that keeps its exact value; the next one, in "d", becomes a
  // float and loses digits.
  EXPECT_EQ(o[3].value.as_u64(), 18446744073709551615u);
  EXPECT_EQ(o[4].value.kind(), JsonValue::Kind::floating);  // beyond 64 bits
  EXPECT_EQ(o[5].value.kind(), JsonValue::Kind::floating);
  EXPECT_EQ(o[6].value.as_string(), "p\n");
  EXPECT_EQ(v->find("b")->kind(), JsonValue::Kind::floating);  // the last one
  EXPECT_EQ(to_json_text(*v),
            R"({"b":1,"a":-2,"b":1.0,"c":18446744073709551615,"d":1.8446744073709552e+19,"e":100.0,"f":"p\n","g":[true,null,{}]})");
}

TEST(ParseJson, RefusesMalformedTextAndTrailingCharacters) {
  for (std::string_view bad : {"", "   ", "{", R"({"a":1} x)", R"({"a":1}{})", "[1,]", "{'a':1}", "nul", "01",
                               "\"\x01\"", "\"\xff\"", "[1] // c", "NaN"}) {
    Result<JsonValue> v = parse_json(bad);
    EXPECT_FALSE(v) << bad;
    if (!v) {
      // Error texts must not begin with the exception tag of the JSON library.
      EXPECT_FALSE(v.error().text().starts_with("[json.exception")) << v.error().text();
    }
  }
}

// An integer cannot hold the sign of -0, so the parser makes it a float and it is written back as
// -0.0.
TEST(ParseJson, NegativeZeroIsAFloat) {
  Result<JsonValue> v = parse_json("[-0, 0, -0.0]");
  ASSERT_TRUE(v) << v.error().text();
  const JsonArray& a = v->as_array();
  EXPECT_EQ(a[0].kind(), JsonValue::Kind::floating);
  EXPECT_TRUE(std::signbit(a[0].as_f64()));
  EXPECT_EQ(a[1].kind(), JsonValue::Kind::unsigned_int);
  EXPECT_EQ(to_json_text(*v), "[-0.0,0,-0.0]");
}

// The whole text still parses; only a reader of such a number refuses it.
TEST(ParseJson, NumbersBeyondAFloatAreHeldAsOutOfRange) {
  // The strings that contain 1e400, one of them after an escaped quote, must not be mistaken for
  // numbers.
  Result<JsonValue> v = parse_json(R"({"a":1e400,"b":[-1E+999,2,"1e400"],"c":1e-400,"d":"\"1e400"})");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(v->find("a")->kind(), JsonValue::Kind::out_of_range);
  const JsonArray& b = v->find("b")->as_array();
  EXPECT_EQ(b[0].kind(), JsonValue::Kind::out_of_range);
  EXPECT_EQ(b[1].as_u64(), 2u);
  EXPECT_EQ(b[2].as_string(), "1e400");
  EXPECT_EQ(v->find("c")->as_f64(), 0.0);  // underflow is no overflow
  EXPECT_EQ(v->find("d")->as_string(), "\"1e400");
  // The refused numbers sit inside the object, so the check has to descend into containers.
  EXPECT_FALSE(refuse_out_of_range(*v));
  EXPECT_TRUE(refuse_out_of_range(*v->find("c")));
  EXPECT_EQ(refuse_out_of_range(*v).error().text(), "number out of range");

  // A fault after such a number is reported where it stands.
  Result<JsonValue> bad = parse_json(R"({"a":1e400,})");
  ASSERT_FALSE(bad);
  // 0e000 is as long as 1e400, so equal texts mean that the reported position is equal too.
  EXPECT_EQ(bad.error().text(), parse_json(R"({"a":0e000,})").error().text());
}

TEST(ParseJson, AByteOrderMarkIsNoWhitespace) {
  for (std::string_view text : {"\xEF\xBB\xBF{}", "\xEF\xBB\xBF 1"}) {
    Result<JsonValue> v = parse_json(text);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error().text(), "parse error at line 1, column 1: syntax error while parsing value - invalid literal");
  }
  EXPECT_FALSE(parse_json("{} \xEF\xBB\xBF"));
}

TEST(ParseJson, NestsAtMost127Levels) {
  EXPECT_TRUE(parse_json(nested(127)));
  // The object takes one level and the arrays 126, which is exactly the limit of 127.
  EXPECT_TRUE(parse_json(R"({"a":)" + nested(126) + "}"));
  Result<JsonValue> deep = parse_json(nested(128));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text(), "recursion limit exceeded: arrays and objects nest deeper than 127 levels");
  // Far deeper input fails the same way instead of exhausting the stack.
  EXPECT_FALSE(parse_json(nested(100000)));
}

TEST(ValueTree, SortsByNameAndKeepsTheLastOfARepeatedName) {
  Result<JsonValue> v = parse_json(R"({"zoom": {"b": 1, "a": [{"y": 1, "x": 2}]}, "output": 1, "zoom": {"d": 2, "c": 3}})");
  ASSERT_TRUE(v);
  // The later "zoom" replaces the earlier one whole; their members are not merged.
  EXPECT_EQ(to_json_text(to_value_tree(*v)), R"({"output":1,"zoom":{"c":3,"d":2}})");
  ASSERT_TRUE((v = parse_json(R"({"b": {"z": 1, "é": 2, "Z": 3}, "a": [{"y": 1, "x": 2}]})")));
  // Names sort by byte: Z is 0x5a, z is 0x7a and é starts with 0xc3. Sorting also reaches objects
  // inside arrays.
  EXPECT_EQ(to_json_text(to_value_tree(*v)), R"({"a":[{"x":2,"y":1}],"b":{"Z":3,"z":1,"é":2}})");
}

TEST(ValueTree, SetKeepsOrderAndReplaces) {
  JsonValue tree;
  // The first set turns a default-constructed value into an object.
  tree.set("m", 1);
  tree.set("c", "x");
  tree.set("z", JsonValue::array());
  tree.set("m", 2.5);
  EXPECT_EQ(to_json_text(tree), R"({"c":"x","m":2.5,"z":[]})");
  // NaN has no JSON form, so it becomes null on construction.
  EXPECT_EQ(JsonValue(std::nan("")), JsonValue());
  // The kind follows the sign of the value, not the C++ type: a signed 5 is held as unsigned.
  EXPECT_EQ(JsonValue(std::int64_t{5}).kind(), JsonValue::Kind::unsigned_int);
}

}  // namespace
}  // namespace tapeloom

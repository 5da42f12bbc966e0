/*
 * Merges pairs of JSON trees in place and compares the results with the expected trees: matching
 * objects merge key by key at every depth, and any other value replaces what was there.
 */
#include "render/merge_config.hpp"

#include <gtest/gtest.h>

namespace tapeloom {
namespace {

JsonValue tree(const char* text) { return to_value_tree(parse_json(text).value()); }

TEST(MergeConfigJson, ObjectsMergeDeeplyEverythingElseReplaces) {
  // An overlay null is stored as a value and does not delete the key. At the top level both sides
  // must be objects, otherwise the base stays as it is.
  struct Case {
    const char* base;
    const char* overlay;
    const char* merged;
  } cases[] = {
      {R"({"output":{"width":1920,"height":1080},"version":1})", R"({"output":{"width":1280}})",
       R"({"output":{"height":1080,"width":1280},"version":1})"},
      {R"({"background":{"type":"gradient","gradient":{"angle":90}}})",
       R"({"background":{"type":"solid","color":"#ffffff"}})",
       R"({"background":{"color":"#ffffff","gradient":{"angle":90},"type":"solid"}})"},
      {R"({"masks":[1,2],"zoom":{"keyframes":[]}})", R"({"masks":[3],"zoom":null})", R"({"masks":[3],"zoom":null})"},
      {R"({"a":{"b":1}})", R"({"a":5,"c":{"d":[]}})", R"({"a":5,"c":{"d":[]}})"},
      {R"({"a":1})", R"({"a":{"b":2}})", R"({"a":{"b":2}})"},
      {R"({"a":1})", R"([1,2])", R"({"a":1})"},
      {R"({"a":1})", R"("text")", R"({"a":1})"},
      {R"([1])", R"({"a":1})", R"([1])"},
      {R"({"a":{"b":{"c":1,"d":2}}})", R"({"a":{"b":{"c":3}}})", R"({"a":{"b":{"c":3,"d":2}}})"},
  };
  for (auto& c : cases) {
    JsonValue base = tree(c.base);
    merge_config_json(base, tree(c.overlay));
    // The expected text goes through the same parser and writer, so spacing in the table does not
    // matter.
    EXPECT_EQ(to_json_text(base), to_json_text(tree(c.merged))) << c.base << " + " << c.overlay;
  }
}

}  // namespace
}  // namespace tapeloom

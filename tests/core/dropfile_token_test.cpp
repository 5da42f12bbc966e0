/*
 * Pins the JSON form of dropped-file tokens. Reading is checked on both paths, with members in any
 * order or as an array, and writing has to give a fixed member order. The refusal cases use the
 * collected path.
 */
#include "core/dropfile_token.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "tests/core/config_read.hpp"

namespace tapeloom {
namespace {

using testing::read_error;
using testing::read_text;

TEST(DropFileToken, ReadsBothFormsAndWritesInDeclaredOrder) {
  const DropFileToken want{DropFileKind::image, "png", "/tmp/a.png"};
  for (ReadMode mode : {ReadMode::tree, ReadMode::collected}) {
    // The second text spells the kind as a map with a null value and carries an unknown "size",
    // which is ignored.
    for (const char* text : {R"({"path": "/tmp/a.png", "ext": "png", "kind": "image"})",
                             R"({"kind": {"image": null}, "ext": "png", "path": "/tmp/a.png", "size": 1234})",
                             R"(["image", "png", "/tmp/a.png"])"}) {
      auto got = read_text<DropFileToken>(text, mode);
      ASSERT_TRUE(got) << text << ": " << got.error().text();
      EXPECT_EQ(*got, want) << text;
    }
  }
  // Writing a line keeps the declared order, kind first; going through a value tree would sort ext
  // to the front.
  EXPECT_EQ(to_json_line(want), R"({"kind":"image","ext":"png","path":"/tmp/a.png"})");
  EXPECT_EQ(to_json_line(std::vector<DropFileToken>{{DropFileKind::doc, "", ""}}),
            R"([{"kind":"doc","ext":"","path":""}])");
  EXPECT_EQ(to_json_line(std::vector<DropFileToken>{}), "[]");
  EXPECT_EQ(to_json_line(DropFileStyle::lift), R"("lift")");
}

TEST(DropFileToken, RefusesWithTheReaderTexts) {
  // Repeated names survive only in this mode. A value tree would keep the last "kind", and the
  // duplicate error could not arise.
  const ReadMode collected = ReadMode::collected;
  // The array length errors differ: two elements are reported against the struct, four against the
  // sequence.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"kind": "doc", "ext": "pdf"})", "missing field `path`"},
      {R"({"path": "a"})", "missing field `kind`"},
      {R"({"kind": "doc", "kind": "doc", "ext": "", "path": ""})", "duplicate field `kind`"},
      {R"({"kind": "Doc", "ext": "", "path": ""})", "unknown variant `Doc`, expected `image` or `doc`"},
      {R"({"kind": "pdf", "ext": "", "path": ""})", "unknown variant `pdf`, expected `image` or `doc`"},
      {R"(["doc", "pdf"])", "invalid length 2, expected struct DropFileToken with 3 elements"},
      {R"(["doc", "pdf", "a", 4])", "invalid length 4, expected 3 elements in sequence"},
      {R"("a.pdf")", "invalid type: string \"a.pdf\", expected struct DropFileToken"},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(read_error<DropFileToken>(text, collected), want) << text;
  EXPECT_EQ(read_error<std::vector<DropFileToken>>("{}", collected), "invalid type: map, expected a sequence");
  EXPECT_EQ(read_error<DropFileStyle>(R"("fly")", collected),
            "unknown variant `fly`, expected `materialize` or `lift`");
}

}  // namespace
}  // namespace tapeloom

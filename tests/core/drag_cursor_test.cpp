/*
 * Checks that a CursorStop reads alike as an object or an array, both through the sorted value
 * tree and from members kept as written, and that it writes as an object.
 */
#include "core/drag_cursor.hpp"

#include <gtest/gtest.h>

#include "tests/core/config_read.hpp"

namespace tapeloom {
namespace {

using testing::read_error;
using testing::read_text;

TEST(CursorStop, ReadsBothFormsOnBothPaths) {
  for (ReadMode mode : {ReadMode::tree, ReadMode::collected}) {
    EXPECT_EQ(read_text<CursorStop>(R"({"at": 2, "cursor": "pan"})", mode), (CursorStop{2.0, DragCursor::pan}));
    EXPECT_EQ(read_text<CursorStop>(R"([0.5, "fill"])", mode), (CursorStop{0.5, DragCursor::fill}));
    // Elements are taken by position, so the swapped pair already fails on its first.
    EXPECT_EQ(read_error<CursorStop>(R"(["move", 0.5])", mode), "invalid type: string \"move\", expected f64");
    EXPECT_EQ(read_error<CursorStop>(R"({"at": 0.5})", mode), "missing field `cursor`");
    EXPECT_EQ(read_error<CursorStop>(R"({"at": 0.5, "cursor": "grab"})", mode),
              "unknown variant `grab`, expected one of `drag`, `pan`, `move`, `fill`");
  }
  EXPECT_EQ(to_json_line(CursorStop{0.25, DragCursor::move}), R"({"at":0.25,"cursor":"move"})");
}

}  // namespace
}  // namespace tapeloom

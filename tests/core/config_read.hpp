#pragma once
// Reading a configuration type from JSON text, the way the two reading paths
// see it: `tree` parses into a value tree (sorted, last repeated name wins),
// `collected` keeps the members as written.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/json_codec.hpp"

namespace tapeloom::testing {

template <class T>
Result<T> read_text(std::string_view text, ReadMode mode = ReadMode::tree) {
  Result<JsonValue> v = parse_json(text);
  EXPECT_TRUE(v) << text << ": " << (v ? "" : v.error().chain());
  if (!v) return std::unexpected(v.error());
  return read_json<T>(mode == ReadMode::tree ? to_value_tree(std::move(*v)) : std::move(*v), mode);
}

// The error text of reading `text`, or "<read>" when it reads.
template <class T>
std::string read_error(std::string_view text, ReadMode mode = ReadMode::tree) {
  Result<T> r = read_text<T>(text, mode);
  return r ? std::string("<read>") : r.error().text();
}

// The compact text of a value tree.
template <class T>
std::string tree_text(const T& value) {
  return to_json_text(to_json_tree(value));
}

}  // namespace tapeloom::testing

#pragma once
// The error texts of JSON record readers.
//
//   "missing field `<name>`"                 "duplicate field `<name>`"
//   "invalid type: <found>, expected <exp>"  "invalid value: <found>, expected <exp>"
//   "invalid length <n>, expected <exp>"     "unknown variant `<name>`, expected <names>"
//
// <found> names what was found: "null", "boolean `true`", "integer `-1`",
// "floating point `10.0`", "string \"text\"", "sequence", "map".
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json_value.hpp"

namespace tapeloom {

// How a value is being read. Configuration records are read straight from a
// value tree; the members of a tagged record (every metadata line and IPC
// message, the background and the overlay source) are first collected, and
// everything below them is read from the collected members. The two differ in
// three points: the text for an over-long array, an enumeration written as a
// one-member object whose value is {}, and a nested tag given as an integer.
enum class ReadMode : unsigned char { tree, collected };

// What a value is, for the <found> part of an error text.
std::string describe_found(const JsonValue& value);
// "integer `<n>`".
std::string describe_integer(std::uint64_t n);
std::string describe_integer(std::int64_t n);

Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);
Error invalid_type(const JsonValue& found, std::string_view expected);
Error invalid_value(std::string_view found, std::string_view expected);
Error invalid_length(std::size_t n, std::string_view expected);
// An array with `length` elements where only `declared` are read.
Error too_many_elements(std::size_t length, std::size_t declared, ReadMode mode);
Error unknown_variant(std::string_view name, std::span<const std::string_view> names);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`" (and "there are no variants").
std::string expected_names(std::span<const std::string_view> names);
// "<label> with <n> elements" ("element" when n is 1).
std::string with_elements(std::string_view label, std::size_t n);

}  // namespace tapeloom

/*
 * Builds the message texts that the JSON readers return as errors. The describe functions phrase
 * what was found, the Error functions set that phrase into a fixed sentence next to what was
 * expected, and the name-list helper supplies the expected part for enumerations. No state is kept
 * between calls.
 */
#include "core/json_read_error.hpp"

#include <fmt/format.h>

#include "core/json_text.hpp"
#include "core/text.hpp"

namespace tapeloom {

// The argument's exact type picks the overload; a plain int would be ambiguous between the two.
std::string describe_integer(std::uint64_t n) { return fmt::format("integer `{}`", n); }
std::string describe_integer(std::int64_t n) { return fmt::format("integer `{}`", n); }

std::string describe_found(const JsonValue& v) {
  switch (v.kind()) {
    case JsonValue::Kind::null: return "null";
    case JsonValue::Kind::boolean: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case JsonValue::Kind::unsigned_int: return describe_integer(v.as_u64());
    case JsonValue::Kind::negative_int: return describe_integer(v.as_i64());
    case JsonValue::Kind::floating: {
      // An integral value comes back without a point, so 10.0 arrives as "10" and gets ".0" to
      // tell it from an integer; 2.5 stays as it is.
      std::string digits = format_plain_shortest(v.as_f64());
      if (digits.find('.') == std::string::npos) digits += ".0";
      return quote_value(digits, "floating point `", "`");
    }
    case JsonValue::Kind::string: return "string " + quote_for_message(v.as_string());
    case JsonValue::Kind::array: return "sequence";
    case JsonValue::Kind::object: return "map";
    case JsonValue::Kind::out_of_range: return "number out of range";
  }
  // Reached only for a kind that has no case above.
  return "";
}

Error missing_field(std::string_view name) { return Error::msg(fmt::format("missing field `{}`", name)); }

Error duplicate_field(std::string_view name) { return Error::msg("duplicate field " + quote_value(name, "`", "`")); }

Error invalid_type(const JsonValue& found, std::string_view expected) {
  // No type takes a number that no float holds; the text says just that.
  if (found.kind() == JsonValue::Kind::out_of_range) return Error::msg("number out of range");
  return Error::msg(fmt::format("invalid type: {}, expected {}", describe_found(found), expected));
}

// `found` is already phrased here, for example by describe_integer, while invalid_type phrases the
// value itself.
Error invalid_value(std::string_view found, std::string_view expected) {
  return Error::msg(fmt::format("invalid value: {}, expected {}", found, expected));
}

Error invalid_length(std::size_t n, std::string_view expected) {
  return Error::msg(fmt::format("invalid length {}, expected {}", n, expected));
}

Error too_many_elements(std::size_t length, std::size_t declared, ReadMode mode) {
  // For 5 elements where 4 are declared, tree mode says "invalid length 5, expected fewer elements
  // in array", collected mode "invalid length 5, expected 4 elements in sequence".
  if (mode == ReadMode::tree) return invalid_length(length, "fewer elements in array");
  return invalid_length(length, fmt::format("{} element{} in sequence", declared, declared == 1 ? "" : "s"));
}

std::string expected_names(std::span<const std::string_view> names) {
  switch (names.size()) {
    case 0: return "there are no variants";
    case 1: return fmt::format("`{}`", names[0]);
    case 2: return fmt::format("`{}` or `{}`", names[0], names[1]);
    default: {
      std::string s = "one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) s += ", ";
        s += fmt::format("`{}`", names[i]);
      }
      return s;
    }
  }
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  return Error::msg(fmt::format("unknown variant {}, expected {}", quote_value(name, "`", "`"), expected_names(names)));
}

// Only 1 takes the singular, so 0 gives "<label> with 0 elements".
std::string with_elements(std::string_view label, std::size_t n) {
  return fmt::format("{} with {} element{}", label, n, n == 1 ? "" : "s");
}

}  // namespace tapeloom

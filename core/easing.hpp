#pragma once
// Easing curves: cubic Bézier timing curves from (0, 0) to (1, 1) with two
// free inner control points, written as CSS-style text ("ease", "linear",
// "ease-in", "ease-out", "ease-in-out", "cubic-bezier(x1, y1, x2, y2)").
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/json_codec.hpp"

namespace tapeloom {

// The control points P1 = (x1, y1) and P2 = (x2, y2), held as given: no range
// is imposed, and an easing does not remember whether it came from a name.
struct Easing {
  double x1 = 0;
  double y1 = 0;
  double x2 = 1;
  double y2 = 1;
  friend bool operator==(const Easing&, const Easing&) = default;

  static constexpr Easing ease() { return {0.25, 0.1, 0.25, 1.0}; }
  static constexpr Easing linear() { return {0.0, 0.0, 1.0, 1.0}; }
  static constexpr Easing ease_in() { return {0.42, 0.0, 1.0, 1.0}; }
  static constexpr Easing ease_out() { return {0.0, 0.0, 0.58, 1.0}; }
  static constexpr Easing ease_in_out() { return {0.42, 0.0, 0.58, 1.0}; }
};

// Parses an easing text, trimmed of Unicode white space first. Fails with
// "unknown easing: <text>", "expected 4 values, got <n>" or
// "invalid number: <reason>".
Result<Easing> parse_easing(std::string_view text);

// Parses each piece (trimmed) as a 64-bit float; the first that does not
// parse fails with "invalid number: cannot parse float from empty string" or
// "invalid number: invalid float literal".
Result<std::vector<double>> parse_bezier_numbers(std::span<const std::string_view> parts);

// The eased progress for linear progress `t` (clamped to 0..1): at most 8
// Newton steps on x, no allocation.
double cubic_bezier_eval(const Easing& easing, double t);

// "cubic-bezier(0.25, 0.1, 0.25, 1)": each number in its shortest plain form.
std::string serialize_easing(const Easing& easing);

// An easing is a JSON string in its text form; a bad text fails reading with
// "invalid easing: " and the parser's message.
template <>
struct JsonCodec<Easing> {
  static Status read(const JsonValue& v, Easing& out, ReadMode mode);
  static JsonValue to_tree(const Easing& e) { return JsonValue(serialize_easing(e)); }
  static void write_text(std::string& out, const Easing& e) { append_json_string(out, serialize_easing(e)); }
};

}  // namespace tapeloom

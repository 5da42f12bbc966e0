/*
 * Reads, writes and evaluates easing curves. Text goes through parse_easing(), which matches the
 * names first and otherwise splits the four numbers for parse_bezier_numbers(); the JSON reader
 * adds its own prefix to any error. cubic_bezier_eval() works on the control points alone and
 * keeps no state between calls.
 */
#include "core/easing.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "core/text.hpp"

namespace tapeloom {
namespace {

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Sign, digits with an optional fraction (a digit before or after the point),
// optional exponent; or inf, infinity, nan in any case. Gives the error text.
Result<double> parse_float(std::string_view s) {
  if (s.empty()) return fail("cannot parse float from empty string");
  bool negative = false;
  std::string_view body = s;
  // The sign is taken off here and applied at the end, since std::from_chars accepts no leading
  // plus. A second sign, as in "+-1", then fails the digit check.
  if (body.front() == '+' || body.front() == '-') {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  if (iequals(body, "inf") || iequals(body, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (iequals(body, "nan")) return std::nan("");

  auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  std::size_t i = 0;
  std::size_t int_digits = 0;
  while (i < body.size() && is_digit(body[i])) ++i, ++int_digits;
  std::size_t frac_digits = 0;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) ++i, ++frac_digits;
  }
  // Accepts "5." and ".5", but turns down "." and "e5".
  if (int_digits + frac_digits == 0) return fail("invalid float literal");
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    std::size_t exp_digits = 0;
    while (i < body.size() && is_digit(body[i])) ++i, ++exp_digits;
    if (exp_digits == 0) return fail("invalid float literal");
  }
  if (i != body.size()) return fail("invalid float literal");

  double value = 0;
  auto [ptr, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (ec == std::errc::result_out_of_range) {
    // Too large gives infinity, too small gives zero, as strtod rounds.
    value = std::strtod(std::string(body).c_str(), nullptr);
  }
  (void)ptr;
  return negative ? -value : value;
}

// One coordinate of the curve at parameter `s`. The end points are 0 and 1, so the first term of
// the cubic drops out and the last is just s cubed.
double bezier(double s, double p1, double p2) {
  const double r = 1 - s;
  return 3 * r * r * s * p1 + 3 * r * s * s * p2 + s * s * s;
}

}  // namespace

Result<std::vector<double>> parse_bezier_numbers(std::span<const std::string_view> parts) {
  std::vector<double> numbers;
  numbers.reserve(parts.size());
  for (std::string_view part : parts) {
    Result<double> n = parse_float(trim_unicode_space(part));
    if (!n) return fail("invalid number: " + n.error().text());
    numbers.push_back(*n);
  }
  return numbers;
}

Result<Easing> parse_easing(std::string_view text) {
  const std::string_view t = trim_unicode_space(text);
  if (t == "ease") return Easing::ease();
  if (t == "linear") return Easing::linear();
  if (t == "ease-in") return Easing::ease_in();
  if (t == "ease-out") return Easing::ease_out();
  if (t == "ease-in-out") return Easing::ease_in_out();

  constexpr std::string_view kPrefix = "cubic-bezier(";
  // The prefix ends in "(", so a text that also ends in ")" is at least one character longer and
  // the length below cannot wrap around.
  if (t.size() >= kPrefix.size() && t.starts_with(kPrefix) && t.ends_with(')')) {
    std::string_view inside = t.substr(kPrefix.size(), t.size() - kPrefix.size() - 1);
    std::vector<std::string_view> parts;
    // Empty pieces are kept: "cubic-bezier()" counts as 1 value, and "1,2,3," as 4, the last of
    // which then fails as an empty number.
    for (;;) {
      const std::size_t comma = inside.find(',');
      parts.push_back(inside.substr(0, comma));
      if (comma == std::string_view::npos) break;
      inside.remove_prefix(comma + 1);
    }
    if (parts.size() != 4) return fail(fmt::format("expected 4 values, got {}", parts.size()));
    Result<std::vector<double>> n = parse_bezier_numbers(parts);
    if (!n) return std::unexpected(std::move(n.error()));
    return Easing{(*n)[0], (*n)[1], (*n)[2], (*n)[3]};
  }
  return fail("unknown easing: " + quote_value(t));
}

// Solves x(s) = t for the curve parameter, then returns y(s). For ease-in-out at t = 0.25, the
// first step finds x = 0.2744 and slope 0.9675, moving s from 0.25 to about 0.2248; the result is
// about 0.129. The result is not clamped, so control points with y outside 0..1 can overshoot.
double cubic_bezier_eval(const Easing& e, double t) {
  if (t < 0) t = 0;
  if (t > 1) t = 1;
  double s = t;
  for (int i = 0; i < 8; ++i) {
    const double r = 1 - s;
    const double dx = 3 * r * r * e.x1 + 6 * r * s * (e.x2 - e.x1) + 3 * s * s * (1 - e.x2);
    // Dividing by a slope near zero would throw `s` far off, so the current value stands. Linear
    // at t = 0 stops here at once.
    if (std::fabs(dx) < 1e-12) break;
    s -= (bezier(s, e.x1, e.x2) - t) / dx;
    // A Newton step can leave the curve's range; pulling it back keeps the next step on the
    // segment.
    if (s < 0) s = 0;
    if (s > 1) s = 1;
  }
  return bezier(s, e.y1, e.y2);
}

std::string serialize_easing(const Easing& e) {
  return fmt::format("cubic-bezier({}, {}, {}, {})", format_plain_shortest(e.x1), format_plain_shortest(e.y1),
                     format_plain_shortest(e.x2), format_plain_shortest(e.y2));
}

Status JsonCodec<Easing>::read(const JsonValue& v, Easing& out, ReadMode) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  Result<Easing> e = parse_easing(v.as_string());
  if (!e) return fail("invalid easing: " + e.error().text());
  // Assigned only after a successful parse, so a failed read leaves `out` unchanged.
  out = *e;
  return {};
}

}  // namespace tapeloom

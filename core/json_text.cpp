/*
 * Formats numbers and strings as JSON text and as text for messages. Floats are split into their
 * shortest digits and a decimal exponent, then laid out in plain or exponent notation depending on
 * that exponent. The append functions add to the caller's string, and the format functions wrap
 * the same steps to return a new one. Strings have two escapers, one for JSON output and one for
 * messages, with different rules for control characters.
 */
#include "core/json_text.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "core/text.hpp"

namespace tapeloom {
namespace {

// The shortest round-trip digits of a positive finite value (no trailing
// zeros) and the decimal exponent of the first digit: 1500 gives "15", 3.
struct ShortestDigits {
  // Not null-terminated: only the first `count` characters are set. A double needs at most 17
  // digits.
  char digits[32];
  int count = 0;
  int exp = 0;
};

// Takes the digits from scientific notation: 1500 prints as "1.5e+03", which leaves digits "15"
// once the point is dropped, and exponent 3.
template <class F>
ShortestDigits shortest_digits(F value) {
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  (void)ec;
  const std::string_view sci(buf, static_cast<std::size_t>(end - buf));
  const std::size_t e_pos = sci.find('e');
  ShortestDigits d;
  for (char c : sci.substr(0, e_pos)) {
    if (c != '.') d.digits[d.count++] = c;
  }
  while (d.count > 1 && d.digits[d.count - 1] == '0') --d.count;
  const char* exp_begin = sci.data() + e_pos + 1;
  // std::from_chars accepts a minus sign but no plus sign.
  if (*exp_begin == '+') ++exp_begin;
  std::from_chars(exp_begin, sci.data() + sci.size(), d.exp);
  return d;
}

// Plain notation; `point_zero` adds ".0" to an integral value.
void layout_plain(std::string& out, const ShortestDigits& d, bool point_zero) {
  const int n = d.count;
  const int exp = d.exp;
  // Three cases by where the point falls. "15" with exponent 3 needs 3 - 2 + 1 = 2 zeros: 1500.
  // "125" with exponent 1 splits after two digits: 12.5. "25" with exponent -3 gets two zeros
  // after the point: 0.0025.
  if (exp >= n - 1) {
    out.append(d.digits, static_cast<std::size_t>(n));
    out.append(static_cast<std::size_t>(exp - n + 1), '0');
    if (point_zero) out += ".0";
  } else if (exp >= 0) {
    out.append(d.digits, static_cast<std::size_t>(exp + 1));
    out += '.';
    out.append(d.digits + exp + 1, static_cast<std::size_t>(n - exp - 1));
  } else {
    out += "0.";
    out.append(static_cast<std::size_t>(-exp - 1), '0');
    out.append(d.digits, static_cast<std::size_t>(n));
  }
}

void layout_exponent(std::string& out, const ShortestDigits& d) {
  out += d.digits[0];
  if (d.count > 1) {
    out += '.';
    out.append(d.digits + 1, static_cast<std::size_t>(d.count - 1));
  }
  out += 'e';
  // Exponent 0 would get a minus sign here, but append_float lays that out plainly and never sends
  // it this way.
  out += d.exp > 0 ? '+' : '-';
  char buf[8];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::abs(d.exp));
  (void)ec;
  out.append(buf, end);
}

template <class F>
void append_float(std::string& out, F value, int min_plain_exp, int max_plain_exp) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // signbit also catches negative zero, which a comparison with 0 would miss, so -0.0 is written
  // as "-0.0".
  if (std::signbit(value)) out += '-';
  value = std::fabs(value);
  if (value == 0) {
    out += "0.0";
    return;
  }
  const ShortestDigits d = shortest_digits(value);
  if (d.exp >= min_plain_exp && d.exp <= max_plain_exp) {
    layout_plain(out, d, true);
  } else {
    layout_exponent(out, d);
  }
}

}  // namespace

// The limits are inclusive decimal exponents: 1e15 is written as 1000000000000000.0, 1e16 as
// 1e+16, and 1e-6 as 1e-6.
void append_f64(std::string& out, double value) { append_float(out, value, -5, 15); }
void append_f32(std::string& out, float value) { append_float(out, value, -6, 12); }

void append_u64(std::string& out, std::uint64_t value) {
  // The longest 64-bit values take 20 characters, sign included, so the conversion cannot run out
  // of room.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  out.append(buf, end);
}

void append_i64(std::string& out, std::int64_t value) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  (void)ec;
  out.append(buf, end);
}

std::string format_f64(double value) {
  std::string s;
  append_f64(s, value);
  return s;
}

std::string format_f32(float value) {
  std::string s;
  append_f32(s, value);
  return s;
}

// Never uses an exponent, so 1e300 comes out as 301 digits. Negative zero gives "-0".
std::string format_plain_shortest(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string out;
  if (std::signbit(value)) out += '-';
  value = std::fabs(value);
  if (value == 0) return out + "0";
  layout_plain(out, shortest_digits(value), false);
  return out;
}

void append_json_string(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Unsigned, so that UTF-8 bytes from 0x80 up don't compare as negative and get escaped as
    // control characters.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // Copies the plain bytes before the escaped one in a single append; the tail after the last
    // escape is copied below the loop.
    out.append(text.data() + run, i - run);
    run = i + 1;
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
  }
  out.append(text.data() + run, text.size() - run);
  out += '"';
}

std::string quote_for_message(std::string_view full) {
  const QuotedPart part = quoted_part(full);
  const std::string_view text = part.head;
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    // The 0 at the end of the text fails the range test below, so a final 0xc2 byte is copied as
    // it is.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xc2 && next >= 0x80 && next <= 0x9f) {
      // After the lead byte 0xc2 the second byte equals the code point, so c2 85 prints as 85 in
      // the braces. Both bytes are then used up, hence the extra step of `i`.
      out += fmt::format("\\u{{{:x}}}", next);  // U+0080..U+009F in UTF-8
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + close_quote(part, "\"");
}

}  // namespace tapeloom

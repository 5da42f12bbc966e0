#pragma once
// Text forms of JSON numbers and strings as this tool writes them.
//
// Floats: the shortest digits that read back to the same value at the value's
// own width; plain notation inside a width-specific exponent range ("1.0",
// "1500.0", "0.00001"), exponent notation with an explicit sign outside it
// ("1e+16", "1.5e-7"); NaN and infinities become null.
#include <cstdint>
#include <string>
#include <string_view>

namespace tapeloom {

// Appends a 64-bit float: plain notation for decimal exponents -5..15.
void append_f64(std::string& out, double value);
// Appends a 32-bit float from its 32-bit digits (0.8f gives "0.8"): plain
// notation for decimal exponents -6..12.
void append_f32(std::string& out, float value);
void append_u64(std::string& out, std::uint64_t value);
void append_i64(std::string& out, std::int64_t value);

std::string format_f64(double value);
std::string format_f32(float value);

// Shortest round-trip digits, never in exponent notation (zeros fill up to
// the point), no fraction for integral values: "1", "0.25", "-0",
// "1000000000000000000000", "18446744073709552000" for 2^64, "0.0000001";
// "NaN", "inf", "-inf" for values that are not finite. The number form of
// easing texts.
std::string format_plain_shortest(double value);

// Appends `text` as a JSON string: quote and backslash escaped, \b \t \n \f \r
// for those controls, \u00XX (lower-case hex) for the other controls below
// 0x20; every other byte (slash and non-ASCII included) unchanged.
void append_json_string(std::string& out, std::string_view text);

// `text` in double quotes as it is quoted inside messages: quote and
// backslash escaped, \n \r \t for those characters, \u{hex} for the other
// C0 controls, DEL and the C1 controls U+0080..U+009F; everything else as is.
// Cut as quote_value cuts: "aaaa…" (300 characters).
std::string quote_for_message(std::string_view text);

}  // namespace tapeloom

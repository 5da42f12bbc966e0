#pragma once
// Background of the phone status bar: taken from the page, switched off, or a
// fixed colour. Written as text: "auto", "off", "#rrggbb" or "#rrggbbaa".
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "core/json_codec.hpp"

namespace tapeloom {

struct StatusBarBg {
  enum class Kind { automatic, off, color };
  Kind kind = Kind::automatic;
  // Meaningful only for Kind::color.
  std::uint8_t r = 0, g = 0, b = 0, a = 255;

  static StatusBarBg automatic() { return {}; }
  static StatusBarBg off() { return {.kind = Kind::off}; }
  static StatusBarBg rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) {
    return {.kind = Kind::color, .r = r, .g = g, .b = b, .a = a};
  }

  // "auto", "off", "#rrggbb" when opaque, else "#rrggbbaa" (lower-case hex).
  std::string fmt() const;
  bool operator==(const StatusBarBg&) const = default;
};

// Parses the exact text (no trimming, case-sensitive keywords). The error is
// the message shown to the user.
std::expected<StatusBarBg, std::string> parse_status_bar_bg(std::string_view text);


// Reads a status bar background from a JSON string; a text that does not
// parse fails with the parser's message.
Result<StatusBarBg> deserialize_status_bar_bg(const JsonValue& value);

// In JSON a status bar background is its text.
template <>
struct JsonCodec<StatusBarBg> {
  static Status read(const JsonValue& v, StatusBarBg& out, ReadMode mode);
  static JsonValue to_tree(const StatusBarBg& value) { return JsonValue(value.fmt()); }
  static void write_text(std::string& out, const StatusBarBg& value) { append_json_string(out, value.fmt()); }
};

}  // namespace tapeloom

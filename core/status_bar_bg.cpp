#include "core/status_bar_bg.hpp"

#include <fmt/format.h>

#include <optional>

namespace tapeloom {
namespace {

std::optional<std::uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

std::optional<std::uint8_t> hex_pair(std::string_view two) {
  auto hi = hex_digit(two[0]);
  auto lo = hex_digit(two[1]);
  if (!hi || !lo) return std::nullopt;
  return static_cast<std::uint8_t>(*hi << 4 | *lo);
}

// The text in double quotes as a program literal: quotes, backslashes and the
// common control characters escaped, other control characters as \u{hex}.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7f) {
      out += fmt::format("\\u{{{:x}}}", c);
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      // U+0080..U+009F, the C1 controls.
      out += fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(text[i + 1]));
      ++i;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace

std::string StatusBarBg::fmt() const {
  switch (kind) {
    case Kind::automatic: return "auto";
    case Kind::off: return "off";
    case Kind::color: break;
  }
  if (a == 255) return fmt::format("#{:02x}{:02x}{:02x}", r, g, b);
  return fmt::format("#{:02x}{:02x}{:02x}{:02x}", r, g, b, a);
}

std::expected<StatusBarBg, std::string> parse_status_bar_bg(std::string_view text) {
  if (text == "off") return StatusBarBg::off();
  if (text == "auto") return StatusBarBg::automatic();
  if (!text.starts_with('#')) {
    return std::unexpected("status_bar_bg must be 'auto', 'off', or '#rrggbb[aa]'; got " + quoted(text));
  }
  auto bad_hex = [&] { return std::unexpected("invalid hex color: " + quoted(text)); };
  if (text.size() != 7 && text.size() != 9) return bad_hex();
  std::uint8_t channel[4] = {0, 0, 0, 255};
  for (std::size_t i = 0; i * 2 + 1 < text.size(); ++i) {
    auto v = hex_pair(text.substr(1 + i * 2, 2));
    if (!v) return bad_hex();
    channel[i] = *v;
  }
  return StatusBarBg::rgba(channel[0], channel[1], channel[2], channel[3]);
}

}  // namespace tapeloom

namespace tapeloom {

Status JsonCodec<StatusBarBg>::read(const JsonValue& v, StatusBarBg& out, ReadMode) {
  if (!v.is_string()) return fail(invalid_type(v, "a string"));
  auto parsed = parse_status_bar_bg(v.as_string());
  if (!parsed) return fail(parsed.error());
  out = *parsed;
  return {};
}

Result<StatusBarBg> deserialize_status_bar_bg(const JsonValue& value) { return read_json<StatusBarBg>(value); }

}  // namespace tapeloom

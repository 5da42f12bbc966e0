/*
 * Converts a status bar background between its text form and its value. JSON reading accepts only
 * strings and hands them to the same parser, so both routes share one syntax and one set of
 * messages. Upper-case hex is accepted but formatted back in lower case, and an alpha of ff is
 * dropped, so the text may change while the value stays equal.
 */
#include "core/status_bar_bg.hpp"

#include <fmt/format.h>

#include <optional>

#include "core/json_text.hpp"

namespace tapeloom {
namespace {

std::optional<std::uint8_t> hex_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

// Needs at least two characters, as neither index is checked; the parser's length test ensures
// that. "c8" gives 12 << 4 | 8 = 200.
std::optional<std::uint8_t> hex_pair(std::string_view two) {
  auto hi = hex_digit(two[0]);
  auto lo = hex_digit(two[1]);
  if (!hi || !lo) return std::nullopt;
  return static_cast<std::uint8_t>(*hi << 4 | *lo);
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
    return std::unexpected("status_bar_bg must be 'auto', 'off', or '#rrggbb[aa]'; got " + quote_for_message(text));
  }
  auto bad_hex = [&] { return std::unexpected("invalid hex color: " + quote_for_message(text)); };
  if (text.size() != 7 && text.size() != 9) return bad_hex();
  // Alpha starts opaque, and stays so when the text has only six digits.
  std::uint8_t channel[4] = {0, 0, 0, 255};
  // Size 7 runs i = 0 to 2 and size 9 runs i = 0 to 3, so channel is never overrun.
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
  // Reached only after a successful parse; on failure the caller's value is unchanged.
  out = *parsed;
  return {};
}

Result<StatusBarBg> deserialize_status_bar_bg(const JsonValue& value) { return read_json<StatusBarBg>(value); }

}  // namespace tapeloom

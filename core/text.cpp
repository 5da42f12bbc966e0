#include "core/text.hpp"

#include <cstdint>

namespace tapeloom {
namespace {

constexpr char32_t kMalformed = 0xFFFD;

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Length of the UTF-8 sequence that starts with `lead`; 0 for a byte that
// cannot start one.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

// Decodes the character at `pos` and sets `len` to its byte length. A
// malformed sequence (bad lead, cut short, bad continuation, overlong,
// surrogate, beyond U+10FFFF) gives U+FFFD with a length of 1.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t& len) {
  const auto lead = static_cast<unsigned char>(s[pos]);
  const std::size_t n = sequence_length(lead);
  len = 1;
  if (n == 1) return lead;
  if (n == 0 || pos + n > s.size()) return kMalformed;
  char32_t c = lead & (0x7F >> n);
  for (std::size_t k = 1; k < n; ++k) {
    const auto cc = static_cast<unsigned char>(s[pos + k]);
    if ((cc & 0xC0) != 0x80) return kMalformed;
    c = (c << 6) | (cc & 0x3F);
  }
  static constexpr char32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMinForLength[n] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return kMalformed;
  len = n;
  return c;
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    if (decode_at(s, i, len) == kMalformed && len == 1) return false;
    i += len;
  }
  return true;
}

std::string_view trim_unicode_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len = 0;
    if (!is_unicode_space(decode_at(s, begin, len))) break;
    begin += len;
  }
  // Trailing side: step back over continuation bytes (at most three) to the
  // start of the last character.
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t len = 0;
    const char32_t c = decode_at(s, start, len);
    if (start + len != end || !is_unicode_space(c)) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

std::string_view trim_ascii_space(std::string_view s) {
  while (!s.empty() && is_ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

QuotedPart quoted_part(std::string_view text) {
  QuotedPart part{.head = text};
  std::size_t len = 0;
  for (std::size_t pos = 0; pos < text.size(); pos += len) {
    decode_at(text, pos, len);
    if (part.characters++ == kQuotedLength) {
      part.head = text.substr(0, pos);
      part.cut = true;
    }
  }
  return part;
}

std::string close_quote(const QuotedPart& part, std::string_view close) {
  if (!part.cut) return std::string(close);
  return "\u2026" + std::string(close) + " (" + std::to_string(part.characters) + " characters)";
}

std::string quote_value(std::string_view text, std::string_view open, std::string_view close) {
  const QuotedPart part = quoted_part(text);
  return std::string(open) + std::string(part.head) + close_quote(part, close);
}

}  // namespace tapeloom

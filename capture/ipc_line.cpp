/*
 * Checks and trims a received line as UTF-8 without copying it. Both public functions share the
 * helpers that take a sequence's length from its lead byte and join its payload bits into a code
 * point. Validation has to come before trimming, because the trimmer decodes continuation bytes
 * without checking them.
 */
#include "capture/ipc_line.hpp"

#include <cstdint>

namespace tapeloom {
namespace {

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Length of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// The caller makes sure that `len` bytes exist at `pos`. For example, E2 80 A8 gives (2 << 12) |
// (0 << 6) | 0x28 = U+2028.
char32_t decode_at(std::string_view s, std::size_t pos, std::size_t len) {
  auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[pos + i]); };
  switch (len) {
    case 1: return b(0);
    case 2: return (char32_t(b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return (char32_t(b(0) & 0x0F) << 12) | (char32_t(b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return (char32_t(b(0) & 0x07) << 18) | (char32_t(b(1) & 0x3F) << 12) | (char32_t(b(2) & 0x3F) << 6) |
             (b(3) & 0x3F);
  }
}

}  // namespace

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = sequence_length(lead);
    // ASCII is already handled, so length 1 means a byte that can't start a sequence; the second
    // test stops reads past a cut-off end.
    if (len == 1 || i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    const char32_t c = decode_at(s, i, len);
    // Smallest code point that needs each length, indexed by length: C0 80 decodes to 0, below
    // 0x80, and is rejected as overlong.
    static constexpr char32_t kMinForLength[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < kMinForLength[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

std::string_view trim_unicode_space(std::string_view s) {
  // Leading side: decode forwards.
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t len = sequence_length(static_cast<unsigned char>(s[begin]));
    if (begin + len > s.size() || !is_unicode_space(decode_at(s, begin, len))) break;
    begin += len;
  }
  // Trailing side: step back over continuation bytes to each sequence start.
  std::size_t end = s.size();
  while (end > begin) {
    // For a trailing E3 80 80, `start` moves back from the last 80 to E3, and the three bytes
    // decode to U+3000 and are dropped.
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    if (!is_unicode_space(decode_at(s, start, end - start))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

}  // namespace tapeloom

#pragma once
// Small text helpers every layer shares: UTF-8 checking, white-space trims,
// and values quoted by messages.
#include <cstddef>
#include <string>
#include <string_view>

namespace tapeloom {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Removes the characters with the Unicode White_Space property from both ends
// (a trailing carriage return included). A malformed sequence is never taken
// for white space, so the result of malformed input is still a substring.
std::string_view trim_unicode_space(std::string_view text);

// Removes ' ', '\t', '\n', '\v', '\f' and '\r' from both ends (the C locale's
// isspace), for texts of tools and the environment.
std::string_view trim_ascii_space(std::string_view text);

// The most characters of a value from outside (a script's, a configuration's,
// a recorded line's) that an error or a warning quotes: a number of 309
// digits or a name of 100,000 characters would bury the message.
inline constexpr std::size_t kQuotedLength = 200;

// `text` as far as a message quotes it: its first kQuotedLength characters (a byte
// that is not UTF-8 counts as one; a character is never split), how many it
// has in all, and whether that is more.
struct QuotedPart {
  std::string_view head;
  std::size_t characters = 0;
  bool cut = false;
};
QuotedPart quoted_part(std::string_view text);

// What closes a quoted part: `close`, or for a cut one "…", `close` and its
// length, " (300 characters)".
std::string close_quote(const QuotedPart& part, std::string_view close);

// A value from outside as a message quotes it: `open`, the text, `close`;
// over kQuotedLength characters it is cut, "`aaaa…` (300 characters)".
std::string quote_value(std::string_view text, std::string_view open = {}, std::string_view close = {});

}  // namespace tapeloom

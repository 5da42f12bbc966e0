#pragma once
// Small text helpers every layer shares: UTF-8 checking and white-space trims.
#include <cstddef>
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

}  // namespace tapeloom

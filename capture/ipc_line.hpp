#pragma once
// What the IPC reader does to one received line before it is decoded.
#include <string_view>

namespace tapeloom {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Removes the characters with the Unicode White_Space property from both ends
// (a trailing carriage return included). `text` must be valid UTF-8.
std::string_view trim_unicode_space(std::string_view text);

}  // namespace tapeloom

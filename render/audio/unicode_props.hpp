#pragma once
// The two Unicode character properties the subtitle splitter needs, White_Space
// and Alphabetic, and walking UTF-8 text one scalar value at a time.
#include <cstddef>
#include <string_view>

namespace tapeloom {

// The scalar value starting at byte `i` of `text`; advances `i` past it. A
// byte that does not start a well-formed sequence reads as U+FFFD and
// advances by one.
char32_t next_scalar(std::string_view text, std::size_t& i);

// Whether every byte of `text` belongs to a well-formed sequence.
bool is_well_formed_utf8(std::string_view text);

// Number of scalar values (by `next_scalar`).
std::size_t scalar_count(std::string_view text);

// Unicode White_Space: tab to carriage return, space, U+0085, no-break space
// and the other spaces and separators of the property.
bool is_white_space(char32_t c);

// Unicode Alphabetic (letters, letter numbers and the marks that spell
// letters), Unicode 14.
bool is_alphabetic(char32_t c);

}  // namespace tapeloom

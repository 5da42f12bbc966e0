#pragma once
// Whether bytes are well-formed UTF-8. Command-line arguments, environment
// values and file names are byte strings; the tool accepts only valid text.
#include <string_view>

namespace tapeloom {

bool is_valid_utf8(std::string_view bytes);

}  // namespace tapeloom

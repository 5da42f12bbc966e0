#pragma once
// The script runner child: which files it can run.
#include <filesystem>

namespace tapeloom {

// True when the path's last component has an extension (the text after its
// last "."; a name whose only "." is its first character has none) that is
// valid UTF-8 and, ignoring ASCII case, is "ts", "js" or "mjs". Reads nothing
// from the file system.
bool is_supported_script(const std::filesystem::path& path);

}  // namespace tapeloom

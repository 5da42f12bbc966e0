/*
 * Decides from the text of a path alone, by the extension of its last component, whether the
 * runner takes it.
 */
#include "cli/runner_child.hpp"

#include <string>

#include "capture/ipc_line.hpp"

namespace tapeloom {

bool is_supported_script(const std::filesystem::path& path) {
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == "..") return false;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  // A trailing dot gives an empty extension, which matches none.
  std::string ext = name.substr(dot + 1);
  if (!is_valid_utf8(ext)) return false;
  for (auto& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext == "ts" || ext == "js" || ext == "mjs";
}

}  // namespace tapeloom

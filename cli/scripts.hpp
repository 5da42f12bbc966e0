#pragma once
// Turning the script arguments of `record` into the scripts to record: plain
// paths and wildcard patterns (holding `*`, `?` or `[`) become an ordered
// list of canonical paths without duplicates. Any problem fails the whole
// list; nothing is recorded unless every argument resolves.
#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace tapeloom {

Result<std::vector<std::filesystem::path>> resolve_scripts(const std::vector<std::string>& arguments);

}  // namespace tapeloom

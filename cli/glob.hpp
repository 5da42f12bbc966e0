#pragma once
// Wildcard patterns over file paths: `*` (any run of characters within one
// component), `?` (one character), `[...]` (one character of a set or range,
// negated by a leading "!"), and a component that is exactly `**` (any number
// of directory levels, none included). Matching is case-sensitive and
// wildcards match names that start with "." like any other.
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace tapeloom {

class GlobPattern {
 public:
  // Fails with the reason the text is not a pattern.
  static Result<GlobPattern> parse(std::string_view text);

  // Every existing path the pattern matches, depth first in ascending order
  // of the names at each level; a relative pattern walks from the current
  // directory and yields relative paths. Directories reached through a
  // symbolic link are entered once per descent, so a link cycle ends. A
  // directory that cannot be read fails with the system error.
  Result<std::vector<std::string>> expand() const;

  // Whether one path component matches a wildcard component (for tests).
  static bool match_component(std::string_view pattern, std::string_view name);

 private:
  bool absolute_ = false;
  std::vector<std::string> components_;
};

bool has_glob_chars(std::string_view text);

}  // namespace tapeloom

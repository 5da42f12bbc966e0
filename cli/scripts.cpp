/*
 * Resolves each argument in order, as a pattern or as a plain path, and collects the results in
 * one shared ScriptList. The list drops duplicates by canonical path and remembers an argument to
 * quote in help text. The first argument that fails ends the work with its error.
 */
#include "cli/scripts.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <set>

#include "cli/glob.hpp"
#include "cli/record/runner_child.hpp"

namespace tapeloom {
namespace {

namespace fs = std::filesystem;

// realpath resolves symbolic links and fails when the path does not exist. It allocates the result
// with malloc, hence the free deleter.
Result<fs::path> canonicalize(const std::string& path) {
  std::unique_ptr<char, decltype(&::free)> resolved(::realpath(path.c_str(), nullptr), &::free);
  if (!resolved) return fail(Error::sys("realpath", errno));
  return fs::path(resolved.get());
}

bool is_directory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True for a directory as well, so an existing directory with pattern characters in its name is
// handled as a plain path.
bool names_existing_path(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Shown in place of bytes that are not text.
std::string lossy(const std::string& path) {
  std::string out;
  for (unsigned char c : path) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// Keeps scripts in the order first accepted: "a.mjs" followed by "./a.mjs" yields one entry, in
// the first position.
class ScriptList {
 public:
  void accept(const std::string& argument, fs::path canonical) {
    if (example_.empty()) example_ = argument;
    // insert copies the path, so moving it into the list afterwards leaves the set's key intact.
    if (seen_.insert(canonical).second) list_.push_back(std::move(canonical));
  }
  const std::string& example() const { return example_; }
  std::vector<fs::path>& list() { return list_; }

 private:
  std::vector<fs::path> list_;
  std::set<fs::path> seen_;
  std::string example_;  // the first argument that gave an accepted script
};

Status resolve_pattern(const std::string& argument, ScriptList& scripts) {
  auto pattern = GlobPattern::parse(argument);
  if (!pattern) return fail(std::move(pattern.error()).context("invalid glob pattern: " + argument));
  auto matches = pattern->expand();
  if (!matches) return fail(std::move(matches.error()).context("error reading glob match for " + argument));
  bool accepted = false;
  for (const auto& match : *matches) {
    // Directories and other file types are passed over silently, since a broad pattern may well
    // match them; a plain argument naming one is an error.
    if (is_directory(match) || !is_supported_script(match)) continue;
    auto canonical = canonicalize(match);
    if (!canonical) {
      Error cause = Error::msg(canonical.error().layers().back());
      return fail(std::move(cause).context("failed to canonicalize " + lossy(match)));
    }
    scripts.accept(argument, std::move(*canonical));
    // Set for duplicates too: a pattern whose matches are all listed already still succeeds.
    accepted = true;
  }
  if (!accepted) return fail("no files matched glob pattern: " + argument);
  return {};
}

Status resolve_plain(const std::string& argument, ScriptList& scripts) {
  auto canonical = canonicalize(argument);
  if (!canonical) return fail(Error::user("script not found: " + argument));
  if (is_directory(canonical->string())) {
    // The example reuses an earlier accepted argument: for "a.mjs out", where out is a directory,
    // it reads "tapeloom record a.mjs --out-dir out".
    std::string example = scripts.example().empty() ? "examples/record.mjs" : scripts.example();
    return fail(Error::user("expected a script file, got a directory: " + argument +
                            "\n  help: did you mean to use --out-dir?\n  example: tapeloom record " + example +
                            " --out-dir " + argument));
  }
  // Tests the resolved path, so a symbolic link is judged by the extension of its target.
  if (!is_supported_script(*canonical)) {
    return fail(Error::user("unsupported script type: " + argument +
                            "\n  help: script files must end in .ts, .js, .mjs"));
  }
  scripts.accept(argument, std::move(*canonical));
  return {};
}

}  // namespace

Result<std::vector<fs::path>> resolve_scripts(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return fail("no script arguments provided");
  ScriptList scripts;
  for (const auto& argument : arguments) {
    // A path that names an existing file is that file, even when its name
    // holds pattern characters: "[draft].mjs" has no other spelling that a
    // pattern would match.
    const bool pattern = has_glob_chars(argument) && !names_existing_path(argument);
    Status s = pattern ? resolve_pattern(argument, scripts) : resolve_plain(argument, scripts);
    if (!s) return fail(std::move(s.error()));
  }
  if (scripts.list().empty()) return fail("no script files found after expansion");
  // list() returns a reference, so without the move the vector would be copied.
  return std::move(scripts.list());
}

}  // namespace tapeloom

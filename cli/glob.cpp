/*
 * Expands shell-style patterns into the paths that exist on disk, and matches single names against
 * one pattern component. GlobPattern::parse splits the text at slashes and refuses malformed
 * components, so during a walk tokenize finds the end of each set. expand runs a Walker over the
 * components, which tests plain names directly, lists directories for wildcards and gathers hits
 * in a set that drops duplicates; component_less then gives the final order. A missing path yields
 * no match, but a directory that fails to list for another reason fails the whole expansion.
 */
#include "cli/glob.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <set>
#include <utility>

namespace tapeloom {
namespace {

bool is_wild(std::string_view component) { return component.find_first_of("*?[") != std::string_view::npos; }

// The end of the bracket expression starting at `open` ("]" right after "["
// or "[!" is a member, not the end); npos when it is not closed.
std::size_t bracket_end(std::string_view p, std::size_t open) {
  std::size_t i = open + 1;
  if (i < p.size() && p[i] == '!') ++i;
  // In "[]a]" the bracket at 1 is skipped as a member and 3 is returned; "[!]" has nothing left to
  // close it and gives npos.
  if (i < p.size() && p[i] == ']') ++i;
  for (; i < p.size(); ++i) {
    if (p[i] == ']') return i;
  }
  return std::string_view::npos;
}

// Code points, so that `?` and sets consume one character, not one byte.
std::vector<std::string_view> chars(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::size_t i = 0; i < s.size();) {
    // Continuation bytes have the form 10xxxxxx, so "é" becomes one view of two bytes. At least
    // one byte is taken each time, which keeps the loop moving on malformed text.
    std::size_t n = 1;
    while (i + n < s.size() && (static_cast<unsigned char>(s[i + n]) & 0xC0) == 0x80) ++n;
    out.push_back(s.substr(i, n));
    i += n;
  }
  return out;
}

bool set_matches(const std::vector<std::string_view>& set, std::string_view c) {
  for (std::size_t i = 0; i < set.size(); ++i) {
    // A dash makes a range only with a member on both sides, so in "[a-]" it stands for itself.
    // Comparing UTF-8 bytes orders characters by code point.
    if (i + 2 < set.size() && set[i + 1] == "-") {
      if (set[i] <= c && c <= set[i + 2]) return true;
      i += 2;
      continue;
    }
    if (set[i] == c) return true;
  }
  return false;
}

// The views point into the pattern, which must outlive the tokens.
struct Token {
  enum Kind { literal, any_one, any_run, set } kind;
  std::string_view text;  // literal: one character
  std::vector<std::string_view> members;
  bool negated = false;
};

std::vector<Token> tokenize(std::string_view p) {
  std::vector<Token> tokens;
  for (std::size_t i = 0; i < p.size();) {
    if (p[i] == '*') {
      // Neighbouring stars match the same as one, and folding them spares match_tokens a nested
      // search for each.
      if (tokens.empty() || tokens.back().kind != Token::any_run) tokens.push_back({Token::any_run, {}, {}, false});
      ++i;
    } else if (p[i] == '?') {
      tokens.push_back({Token::any_one, {}, {}, false});
      ++i;
    } else if (p[i] == '[') {
      std::size_t end = bracket_end(p, i);
      std::size_t first = i + 1;
      // Only a leading "!" negates; in "[a!]" it is a member.
      bool negated = first < end && p[first] == '!';
      if (negated) ++first;
      tokens.push_back({Token::set, {}, chars(p.substr(first, end - first)), negated});
      i = end + 1;
    } else {
      std::size_t n = 1;
      while (i + n < p.size() && (static_cast<unsigned char>(p[i + n]) & 0xC0) == 0x80) ++n;
      tokens.push_back({Token::literal, p.substr(i, n), {}, false});
      i += n;
    }
  }
  return tokens;
}

bool match_tokens(const std::vector<Token>& tokens, std::size_t t, const std::vector<std::string_view>& name,
                  std::size_t n) {
  for (; t < tokens.size(); ++t) {
    const Token& tok = tokens[t];
    if (tok.kind == Token::any_run) {
      // Tries every length for the star, from zero up. For "a*c" on "abc", k = 1 fails as c meets
      // b, and k = 2 matches to the end.
      for (std::size_t k = n; k <= name.size(); ++k) {
        if (match_tokens(tokens, t + 1, name, k)) return true;
      }
      return false;
    }
    if (n >= name.size()) return false;
    if (tok.kind == Token::literal && tok.text != name[n]) return false;
    if (tok.kind == Token::set && set_matches(tok.members, name[n]) == tok.negated) return false;
    ++n;
  }
  return n == name.size();
}

// Device and inode together identify a directory whatever path or link led to it.
struct DirId {
  dev_t dev;
  ino_t ino;
  auto operator<=>(const DirId&) const = default;
};

class Walker {
 public:
  Walker(const std::vector<std::string>& components) : components_(components) {}

  Status walk(const std::string& fs_path, const std::string& shown, std::size_t i) {
    if (i == components_.size()) {
      // Empty when "**" matches zero levels at a relative start; the starting directory has no
      // name to report.
      if (!shown.empty()) found_.insert(shown);
      return {};
    }
    const std::string& comp = components_[i];
    if (comp == "**") {
      // Zero levels here, then every subdirectory, once per descent.
      if (auto s = walk(fs_path, shown, i + 1); !s) return s;
      auto names = list(fs_path);
      if (!names) return fail(names.error());
      auto id = dir_id(fs_path);
      // A directory already on this descent was reached again through a link, so going in would
      // loop. The outer call owns the entry, hence no erase here.
      if (!id || !descent_.insert(*id).second) return {};
      for (const auto& name : *names) {
        std::string child = join(fs_path, name);
        if (!is_dir(child)) continue;
        // Passing i, not i + 1, keeps "**" in force further down. Only directories get this far,
        // so a final "**" yields directories and no files.
        if (auto s = walk(child, join(shown, name), i); !s) {
          descent_.erase(*id);
          return s;
        }
      }
      descent_.erase(*id);
      return {};
    }
    if (!is_wild(comp)) {
      std::string child = join(fs_path, comp);
      struct stat st;
      // lstat does not follow the last link, so a dangling symlink still counts as existing.
      if (::lstat(child.c_str(), &st) != 0) return {};
      return walk(child, join(shown, comp), i + 1);
    }
    auto names = list(fs_path);
    if (!names) return fail(names.error());
    for (const auto& name : *names) {
      // Names with a leading dot get no special treatment: "*" matches ".git" too.
      if (!GlobPattern::match_component(comp, name)) continue;
      if (auto s = walk(join(fs_path, name), join(shown, name), i + 1); !s) return s;
    }
    return {};
  }

  std::set<std::string>& found() { return found_; }

 private:
  static std::string join(const std::string& dir, const std::string& name) {
    // An empty base keeps relative results free of a leading "./".
    if (dir.empty()) return name;
    if (dir.ends_with('/')) return dir + name;
    return dir + "/" + name;
  }

  static bool is_dir(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  }

  static std::optional<DirId> dir_id(const std::string& path) {
    struct stat st;
    if (::stat(path.empty() ? "." : path.c_str(), &st) != 0) return std::nullopt;
    return DirId{st.st_dev, st.st_ino};
  }

  // Sorted entry names; a path that is not a directory has none.
  static Result<std::vector<std::string>> list(const std::string& path) {
    std::string where = path.empty() ? "." : path;
    DIR* d = ::opendir(where.c_str());
    if (!d) {
      if (errno == ENOENT || errno == ENOTDIR) return std::vector<std::string>{};
      return fail(Error::sys(where, errno));
    }
    std::vector<std::string> names;
    // readdir returns null both at the end and on failure; only errno tells them apart.
    errno = 0;
    while (dirent* e = ::readdir(d)) {
      std::string_view n = e->d_name;
      if (n != "." && n != "..") names.emplace_back(n);
    }
    // Saved before closedir, which may change errno.
    int err = errno;
    ::closedir(d);
    if (err != 0) return fail(Error::sys(where, err));
    std::sort(names.begin(), names.end());
    return names;
  }

  const std::vector<std::string>& components_;
  std::set<std::string> found_;
  std::set<DirId> descent_;  // directories on the current `**` descent
};

// Orders paths component by component, so a directory's contents sit at the
// directory's own place among its siblings.
bool component_less(const std::string& a, const std::string& b) {
  // Plain byte order puts "a-b" before "a/b", since "-" sorts below "/". Here "a" is compared with
  // "a-b" first, so "a/b" comes first.
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    std::size_t ea = a.find('/', i), eb = b.find('/', j);
    std::string_view ca = std::string_view(a).substr(i, ea == std::string::npos ? std::string::npos : ea - i);
    std::string_view cb = std::string_view(b).substr(j, eb == std::string::npos ? std::string::npos : eb - j);
    if (ca != cb) return ca < cb;
    i = ea == std::string::npos ? a.size() : ea + 1;
    j = eb == std::string::npos ? b.size() : eb + 1;
  }
  // All shared components are equal, so the path that has run out goes first: "a" before "a/b".
  return a.size() - i < b.size() - j;
}

}  // namespace

bool has_glob_chars(std::string_view text) { return is_wild(text); }

bool GlobPattern::match_component(std::string_view pattern, std::string_view name) {
  return match_tokens(tokenize(pattern), 0, chars(name), 0);
}

Result<GlobPattern> GlobPattern::parse(std::string_view text) {
  GlobPattern g;
  g.absolute_ = text.starts_with('/');
  std::size_t pos = 0;
  while (pos <= text.size()) {
    auto slash = text.find('/', pos);
    std::string_view comp = text.substr(pos, slash == std::string_view::npos ? std::string_view::npos : slash - pos);
    // Positions in the messages are byte offsets into the whole text: "x/a**" reports 2 + 1 = 3.
    if (comp.find("**") != std::string_view::npos && comp != "**") {
      return fail(fmt::format("pattern syntax error near position {}: recursive wildcards must form a single "
                              "path component",
                              pos + comp.find("**")));
    }
    for (std::size_t i = 0; i < comp.size(); ++i) {
      if (comp[i] != '[') continue;
      std::size_t end = bracket_end(comp, i);
      if (end == std::string_view::npos) {
        return fail(fmt::format("pattern syntax error near position {}: unclosed character set", pos + i));
      }
      // Jumping to the closing bracket keeps a "[" inside a set from being read as a new one.
      i = end;
    }
    // Dropping empty components makes "a//b" and "a/b/" the same as "a/b".
    if (!comp.empty()) g.components_.emplace_back(comp);
    if (slash == std::string_view::npos) break;
    pos = slash + 1;
  }
  return g;
}

Result<std::vector<std::string>> GlobPattern::expand() const {
  Walker walker(components_);
  std::string base = absolute_ ? "/" : "";
  if (auto s = walker.walk(base, base, 0); !s) return fail(s.error());
  std::vector<std::string> out(walker.found().begin(), walker.found().end());
  std::sort(out.begin(), out.end(), component_less);
  return out;
}

}  // namespace tapeloom

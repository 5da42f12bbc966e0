/*
 * Checks how resolve_scripts turns command-line arguments into script paths, then tests the
 * extension check and the single-component glob matcher on their own. The ScriptResolution fixture
 * builds a directory tree for each test, and its resolve() runs the resolver from inside that tree
 * and flattens the result into comparable strings. The table in PathsAndPatterns compares both the
 * paths and the exact error text. Relative arguments depend on the process-wide current directory,
 * so InDir has to be alive whenever the resolver is called.
 */
#include "cli/scripts.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/glob.hpp"
#include "cli/record/runner_child.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

namespace fs = std::filesystem;

// Runs resolve_scripts from inside `dir`, giving paths relative to it.
class InDir {
 public:
  // The old directory is saved before the body changes it, and the destructor puts it back on
  // every way out of the scope, including a failed ASSERT. The current directory belongs to the
  // whole process, so a leftover change would reach later tests.
  explicit InDir(const fs::path& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~InDir() { fs::current_path(old_); }

 private:
  fs::path old_;
};

struct Resolved {
  std::vector<std::string> scripts;  // relative to the fixture
  std::string error;                 // chain, "user: " prefixed for user errors
};

class ScriptResolution : public ::testing::Test {
 protected:
  void SetUp() override {
    // Several names hold glob characters literally, such as [new].mjs and odd/[x]*.mjs, so that a
    // real file can compete with the pattern its name spells.
    for (const char* f : {"a.mjs", "b.mjs", "c.ts", "d.js", "notes.txt", ".hidden.mjs", "x.MJS", "[new].mjs",
                          "sub/e.mjs", "sub/deep/f.ts", "sub/g.txt", "odd/[x]*.mjs", "out/keep.txt", "[out]/keep.txt"}) {
      testing::write_file(dir_ / f, "");
    }
    // A directory with a script's extension: the pattern dir* matches nothing else in the tree, so
    // its "no files matched" error shows that directories are dropped from matches.
    fs::create_directory(dir_ / "dir.mjs");
    fs::create_symlink("notes.txt", dir_ / "link.mjs");
    fs::create_symlink("b.mjs", dir_ / "alias.txt");
    testing::write_file(dir_ / "cyc" / "h.mjs", "");
    fs::create_symlink(".", dir_ / "cyc" / "loop");  // a cycle for **
  }

  // Paths come back relative to the fixture so that the tables need not know the temporary
  // directory. On failure scripts stays empty, and only a user error gets the "user: " prefix.
  Resolved resolve(std::vector<std::string> args) {
    InDir here(dir_.path());
    auto r = resolve_scripts(args);
    Resolved out;
    if (!r) {
      out.error = (r.error().is_user() ? "user: " : "") + r.error().chain();
      return out;
    }
    for (const auto& p : *r) out.scripts.push_back(fs::relative(p, dir_.path()).string());
    return out;
  }

  testing::TempDir dir_;
};

struct Case {
  std::vector<std::string> args;
  std::vector<std::string> scripts;
  std::string error;
};

TEST_F(ScriptResolution, PathsAndPatterns) {
  fs::create_directories(dir_ / "links");
  // The dangling link sits in a directory of its own because one such match fails the whole call,
  // which would spoil the plain *.mjs cases.
  fs::create_symlink("missing.mjs", dir_ / "links" / "broken.mjs");
  // Arguments keep their order, the matches of one pattern are sorted, and a file reached twice
  // stays at its first place: b.mjs followed by *.mjs lists b.mjs first and not again among the
  // matches. The help for a directory quotes the argument before it, or examples/record.mjs when
  // the directory comes first.
  const Case cases[] = {
      {{"a.mjs", "./a.mjs"}, {"a.mjs"}, ""},
      {{"[ab].mjs", "a.mjs"}, {"a.mjs", "b.mjs"}, ""},
      // A match's extension is tested as found: link.mjs counts, as notes.txt.
      {{"b.mjs", "*.mjs"}, {"b.mjs", ".hidden.mjs", "[new].mjs", "a.mjs", "notes.txt"}, ""},
      {{"*.mjs"}, {".hidden.mjs", "[new].mjs", "a.mjs", "b.mjs", "notes.txt"}, ""},
      {{"?.ts", "d.js"}, {"c.ts", "d.js"}, ""},
      {{"[!a].mjs"}, {"b.mjs"}, ""},
      {{"[a-b].mjs"}, {"a.mjs", "b.mjs"}, ""},
      {{"sub/**/*.*"}, {"sub/deep/f.ts", "sub/e.mjs"}, ""},
      {{"**/f.ts"}, {"sub/deep/f.ts"}, ""},
      {{"cyc/**/*.mjs"}, {"cyc/h.mjs"}, ""},
      {{"x.MJS"}, {"x.MJS"}, ""},
      {{"alias.txt"}, {"b.mjs"}, ""},
      {{"sub/*.MJS"}, {}, "no files matched glob pattern: sub/*.MJS"},
      {{"*.txt"}, {}, "no files matched glob pattern: *.txt"},
      {{"dir*"}, {}, "no files matched glob pattern: dir*"},
      // An existing file is that file, whatever its name holds; a pattern
      // that names no file is still a pattern.
      {{"[new].mjs"}, {"[new].mjs"}, ""},
      {{"odd/[x]*.mjs"}, {"odd/[x]*.mjs"}, ""},
      {{"odd/[x]?.mjs"}, {}, "no files matched glob pattern: odd/[x]?.mjs"},
      {{"[out]"}, {}, "user: expected a script file, got a directory: [out]\n  help: did you mean to use --out-dir?\n  example: tapeloom record examples/record.mjs --out-dir [out]"},
      {{"[ab.mjs"}, {}, "invalid glob pattern: [ab.mjs: pattern syntax error near position 0: unclosed character set"},
      {{"a**.mjs"}, {}, "invalid glob pattern: a**.mjs: pattern syntax error near position 1: recursive wildcards must form a single path component"},
      {{"links/*.mjs"}, {}, "failed to canonicalize links/broken.mjs: No such file or directory"},
      {{"missing.mjs"}, {}, "user: script not found: missing.mjs"},
      {{"a.mjs/"}, {}, "user: script not found: a.mjs/"},
      {{"nodir/"}, {}, "user: script not found: nodir/"},
      {{"link.mjs"}, {}, "user: unsupported script type: link.mjs\n  help: script files must end in .ts, .js, .mjs"},
      {{"notes.txt"}, {}, "user: unsupported script type: notes.txt\n  help: script files must end in .ts, .js, .mjs"},
      {{"a.mjs", "out"}, {}, "user: expected a script file, got a directory: out\n  help: did you mean to use --out-dir?\n  example: tapeloom record a.mjs --out-dir out"},
      {{"out", "a.mjs"}, {}, "user: expected a script file, got a directory: out\n  help: did you mean to use --out-dir?\n  example: tapeloom record examples/record.mjs --out-dir out"},
      {{"*.ts", "out"}, {}, "user: expected a script file, got a directory: out\n  help: did you mean to use --out-dir?\n  example: tapeloom record *.ts --out-dir out"},
      {{}, {}, "no script arguments provided"},
  };
  for (const auto& c : cases) {
    auto r = resolve(c.args);
    std::string label = c.args.empty() ? "(none)" : c.args.front();
    EXPECT_EQ(r.error, c.error) << label;
    EXPECT_EQ(r.scripts, c.scripts) << label;
  }
}

TEST_F(ScriptResolution, CanonicalPathsAreAbsoluteWithLinksResolved) {
  InDir here(dir_.path());
  // The link's own name ends in .txt, yet it is accepted, since the extension tested is that of
  // its target b.mjs.
  auto r = resolve_scripts({"sub/../alias.txt"});
  ASSERT_TRUE(r) << r.error().chain();
  EXPECT_EQ(r->front(), fs::canonical(dir_ / "b.mjs"));
  EXPECT_TRUE(r->front().is_absolute());
}

TEST_F(ScriptResolution, UnreadableDirectoryOnTheWalkFails) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  fs::create_directory(dir_ / "locked");
  ::chmod((dir_ / "locked").c_str(), 0);
  // The result is kept and the permissions are restored before anything is asserted, so the
  // directory is accessible again when the fixture is removed.
  auto r = resolve({"locked/*.mjs"});
  ::chmod((dir_ / "locked").c_str(), 0700);
  EXPECT_TRUE(r.error.starts_with("error reading glob match for locked/*.mjs: ")) << r.error;
}

TEST(SupportedScript, ByExtensionOnly) {
  for (const char* yes : {"demo.TS", "demo.mjs", "a/b.js", "x.y.Js"}) EXPECT_TRUE(is_supported_script(yes)) << yes;
  // A leading dot starts a hidden name and not an extension, so .ts alone is refused, as is a name
  // with a byte that is not valid UTF-8 inside its extension.
  for (const char* no : {"demo.tsx", "demo.cjs", ".ts", "demo.", "a/..", "", "demo", "dir/", "demo.m\xffjs"}) {
    EXPECT_FALSE(is_supported_script(no)) << no;
  }
}

TEST(GlobComponent, Matching) {
  struct M {
    const char* pattern;
    const char* name;
    bool match;
  };
  const M cases[] = {{"*", ".hidden", true},  {"a*c", "abbc", true},  {"a*c", "abcd", false},
                     {"?", "é", true},        {"??", "é", false},     {"[]a]", "]", true},
                     {"[!]a]", "b", true},    {"[a-c]x", "bx", true}, {"[a-c]x", "dx", false},
                     {"*.mjs", "a.MJS", false}};
  for (const auto& c : cases) EXPECT_EQ(GlobPattern::match_component(c.pattern, c.name), c.match) << c.pattern;
}

}  // namespace
}  // namespace tapeloom

// Recording under a TMPDIR of any length, and a `tapeloom record` started by a
// script that is itself being recorded: it inherits the outer runner's
// environment (its TMPDIR, its socket, the outer run's mark) and must record
// with a mark, a socket and folders of its own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "core/json_value.hpp"
#include "run_program.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// What a script's runner was given, as the script wrote it down.
struct RunnerEnv {
  std::string mark, sock, tmpdir;
};

RunnerEnv runner_env(const fs::path& file) {
  auto json = parse_json(testing::read_file(file));
  if (!json || !json->is_object()) return {};
  auto text = [&](const char* key) {
    const JsonValue* v = json->find(key);
    return v && v->is_string() ? v->as_string() : std::string();
  };
  return {text("mark"), text("sock"), text("tmpdir")};
}

// Writes the runner's mark, socket and TMPDIR beside the script; a small
// video renders quickly.
constexpr const char* kNoteEnv = R"(
import fs from 'node:fs';
const kSmall = { output: { width: 640, height: 360 } };
const noteEnv = (name) => fs.writeFileSync(new URL(name, import.meta.url), JSON.stringify({
  mark: process.env.TAPELOOM_RUN ?? '', sock: process.env.TAPELOOM_SOCK ?? '', tmpdir: process.env.TMPDIR ?? '' }));
)";

TEST(RecordTmpdir, RecordsUnderAnyTmpdirAndARunStartedFromTheScriptRecordsWithAMarkAndFoldersOfItsOwn) {
  if (!testing::can_record()) GTEST_SKIP() << "chromium or the runner is missing";
  testing::XvfbServer xvfb("1280x800x24");
  ASSERT_FALSE(xvfb.display().empty());
  struct Case {
    const char* what;
    std::string tmpdir;  // below the test's folder
  } cases[] = {
      // The outer runner's folder leaves the browser room; one under it, as
      // the nested run would make, does not.
      {"a short TMPDIR", "t"},
      // A CI runner's long temporary path.
      {"a long TMPDIR", "ci-runner-work/" + std::string(60, 'w') + "/_temp/" + std::string(40, 't')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const fs::path tmpdir = dir / c.tmpdir;
    fs::create_directories(tmpdir);
    testing::write_file(dir / "page.html", "<!doctype html><body><h1 id='h'>Hello</h1></body>");
    testing::write_file(dir / "inner.mjs", std::string(kNoteEnv) + R"(
const page = new URL('page.html', import.meta.url).href;
export default async function ({ session }) {
  await session('inner', { url: page, viewport: { width: 480, height: 320 }, config: kSmall }, async (s) => {
    noteEnv('inner-env.json');
    await s.click('#h');
  });
}
)");
    // The nested run starts and ends while the outer session records; its
    // end must leave the outer browser running.
    testing::write_file(dir / "outer.mjs", std::string(kNoteEnv) + R"(
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
const page = new URL('page.html', import.meta.url).href;
export default async function ({ session }) {
  await session('outer', { url: page, viewport: { width: 480, height: 320 }, config: kSmall }, async (s) => {
    noteEnv('outer-env.json');
    const { stdout } = await promisify(execFile)(')" + testing::tapeloom_bin() + R"(',
      ['record', 'inner.mjs', '--fps', '30', '--keep-intermediate', '--out-dir', 'videos'],
      { cwd: new URL('.', import.meta.url).pathname });
    fs.writeFileSync(new URL('inner-out.txt', import.meta.url), stdout);
    await s.click('#h');
  });
}
)");
    auto run = testing::run_program(
        testing::tapeloom_bin() + " record " + (dir / "outer.mjs").string() +
            " --fps 30 --keep-intermediate --out-dir " + (dir / "videos").string(),
        "env -u TAPELOOM_LOG -u TAPELOOM_RUN NO_COLOR=1 DISPLAY=" + xvfb.display() + " TMPDIR=" + tmpdir.string() +
            " XDG_CACHE_HOME=" + (dir / "cache").string());
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("✓ outer.mp4 · "));
    EXPECT_THAT(testing::read_file(dir / "inner-out.txt"), HasSubstr("✓ inner.mp4 · "));
    EXPECT_TRUE(fs::exists(dir / "videos/outer.mp4"));
    EXPECT_TRUE(fs::exists(dir / "videos/inner.mp4"));

    const RunnerEnv outer = runner_env(dir / "outer-env.json");
    const RunnerEnv inner = runner_env(dir / "inner-env.json");
    EXPECT_FALSE(outer.mark.empty());
    EXPECT_FALSE(inner.mark.empty());
    EXPECT_NE(inner.mark, outer.mark);
    EXPECT_NE(inner.sock, outer.sock);
    EXPECT_NE(inner.tmpdir, outer.tmpdir);
    // Each run kept its session in a run folder of its own.
    std::map<std::string, fs::path> runs;
    for (const auto& run_dir : fs::directory_iterator(dir / "cache/tapeloom")) {
      for (const auto& session : fs::directory_iterator(run_dir)) {
        runs.emplace(session.path().filename().string(), run_dir.path());
      }
    }
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_TRUE(runs.contains("outer") && runs.contains("inner"));
    EXPECT_NE(runs["outer"], runs["inner"]);
    // Both runners' folders are gone, and nothing is left in the user's TMPDIR.
    EXPECT_FALSE(fs::exists(outer.tmpdir)) << outer.tmpdir;
    EXPECT_FALSE(fs::exists(inner.tmpdir)) << inner.tmpdir;
    EXPECT_TRUE(fs::is_empty(tmpdir));
  }
}

}  // namespace
}  // namespace tapeloom

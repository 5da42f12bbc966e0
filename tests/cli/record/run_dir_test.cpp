/*
 * Checks how the record command picks and cleans up its directories: the output folder, the cache
 * folder holding a run, the run folder itself, and the session folders inside it. The filesystem
 * tests work on real temporary trees: they lay out what exists beforehand, let a guard or a
 * removal act, then look at what is left on disk. Ownership is the thread through them, since
 * cleanup may delete only what the run created.
 */
#include "cli/record/run_dir.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "cli/capture_output.hpp"
#include "cli/record/owned_session_dir.hpp"
#include "support/test_env.hpp"

namespace tapeloom {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

TEST(ResolveOutDir, AbsoluteKeptOtherTextJoinedToTheWorkingDirectory) {
  TempDir cwd;
  // The folder `a` exists, so "a/../b" names the same place whether ".." is resolved on the text
  // or on the disk.
  std::filesystem::create_directories(cwd / "a");
  EXPECT_EQ(resolve_out_dir("out", cwd.path()), cwd / "out");
  EXPECT_EQ(resolve_out_dir("a/../b", cwd.path()), cwd / "b");
  // Path equality compares element by element, so a trailing "/" or "." left in the result would
  // fail here.
  EXPECT_EQ(resolve_out_dir("./videos/.", cwd.path()), cwd / "videos");
  EXPECT_EQ(resolve_out_dir("/srv/videos", cwd.path()), "/srv/videos");
}

TEST(DefaultConcurrency, TheOptionWinsZeroIncluded) {
  EXPECT_EQ(default_concurrency(3), 3u);
  EXPECT_EQ(default_concurrency(0), 0u);
  // Without the option the value may depend on the machine, so only the lower bound is checked.
  EXPECT_GE(default_concurrency(std::nullopt), 1u);
}

TEST(RunDirLocation, CacheDirectoryFromTheEnvironment) {
  struct Case {
    std::optional<std::string> xdg, home, tmpdir;
    std::string expected;  // "<pw>" stands for the password entry's home
  };
  // A relative XDG_CACHE_HOME is passed over in favour of HOME, TMPDIR does not matter while HOME
  // is usable, and an empty HOME counts as unset.
  const Case cases[] = {
      {"/x/cache", "/h", std::nullopt, "/x/cache"},
      {"relative", "/h", std::nullopt, "/h/.cache"},
      {std::nullopt, "/h", "/t", "/h/.cache"},
      {std::nullopt, "", std::nullopt, "<pw>"},
  };
  for (const auto& c : cases) {
    ScopedEnv xdg("XDG_CACHE_HOME", c.xdg), home("HOME", c.home), tmp("TMPDIR", c.tmpdir);
    std::string got = user_cache_dir().string();
    if (c.expected == "<pw>") {
      // The password entry differs between machines, so the ending is enough; "/tmp" is accepted
      // for an account that yields no home.
      EXPECT_TRUE(got.ends_with("/.cache") || got == "/tmp") << got;
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
  ScopedEnv xdg("XDG_CACHE_HOME", "/c");
  // The last three digits of the 1,700,000,000,123 milliseconds become ".123" in the name, and 42
  // becomes the "-42" after it.
  auto dir = default_run_dir(std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'123)), 42);
  EXPECT_EQ(dir.parent_path(), "/c/tapeloom");
  const std::string name = dir.filename().string();
  EXPECT_TRUE(name.ends_with(".123-42")) << name;
  // Comparing the length, 26 characters, and not the text keeps the check independent of the time
  // zone the name is written in.
  EXPECT_EQ(name.size(), std::string("2023-11-14T22-13-20.123-42").size()) << name;
  // Index 10 comes right after the ten characters of the date.
  EXPECT_EQ(name[10], 'T');
}

// The first flag says whether the run made the directory, the second whether its files are to be
// kept. "given" is empty too, yet survives because its first flag is false.
TEST(RunDirGuard, RemovesOnlyAnEmptyDirectoryOfItsOwnOrNamesItWhenKept) {
  TempDir root;
  auto ui = std::make_shared<Ui>(false, UiMode{});
  std::filesystem::create_directories(root / "empty");
  std::filesystem::create_directories(root / "full");
  testing::write_file(root / "full/left.txt", "x");
  std::filesystem::create_directories(root / "given");
  std::filesystem::create_directories(root / "kept");
  // Capturing starts before the guards because each one acts as its braces close. The text
  // expected below is the whole output, so the other three guards must stay silent.
  testing::CaptureFd out(STDOUT_FILENO);
  { RunDirGuard g(root / "empty", true, false, ui); }
  { RunDirGuard g(root / "full", true, false, ui); }
  { RunDirGuard g(root / "given", false, false, ui); }
  { RunDirGuard g(root / "kept", true, true, ui); }
  // The kept files are named with what they hold beyond the video.
  EXPECT_EQ(out.take(), "⚠ Intermediate files kept at: " + (root / "kept").string() +
                            "\n⚠ each intermediate.mov holds every frame captured, also those the video leaves out: "
                            "the script's pauses and the page before a first-line mask hid its element\n");
  EXPECT_FALSE(std::filesystem::exists(root / "empty"));
  EXPECT_TRUE(std::filesystem::exists(root / "full/left.txt"));
  EXPECT_TRUE(std::filesystem::exists(root / "given"));
  EXPECT_TRUE(std::filesystem::exists(root / "kept"));
}

TEST(OwnedSessionDir, RemovingASessionTakesOnlyWhatTheRunMade) {
  TempDir run;
  auto fresh = create_owned_session_dir(run.path(), "fresh");
  ASSERT_TRUE(fresh);
  // With a file inside, the folder can go only if the session's files are deleted first.
  testing::write_file(fresh->dir.intermediate_path(), "v");
  remove_session_files(*fresh);
  EXPECT_FALSE(std::filesystem::exists(run / "fresh"));

  // A directory of the same name from before this run keeps what it held.
  testing::write_file(run / "login/notes.txt", "mine");
  // Both `login` and `login/output` now exist before the session is created, while its chrome
  // folder does not; the three flags below follow from that.
  testing::write_file(run / "login/output/other.mp4", "mine");
  auto reused = create_owned_session_dir(run.path(), "login");
  ASSERT_TRUE(reused);
  EXPECT_FALSE(reused->created_dir);
  EXPECT_FALSE(reused->created_output);
  EXPECT_TRUE(reused->created_chrome);
  // These stand for a session's own files, written in among the older ones, so removal has to tell
  // them apart inside shared folders.
  for (auto p : {reused->dir.metadata_path(), reused->dir.intermediate_path(), reused->dir.output_video_path(),
                 reused->dir.subtitles_path(), reused->dir.chrome_dir() / "scratch.png"}) {
    testing::write_file(p, "ours");
  }
  remove_session_files(*reused);
  EXPECT_EQ(testing::read_file(run / "login/notes.txt"), "mine");
  EXPECT_EQ(testing::read_file(run / "login/output/other.mp4"), "mine");
  EXPECT_FALSE(std::filesystem::exists(reused->dir.metadata_path()));
  EXPECT_FALSE(std::filesystem::exists(reused->dir.intermediate_path()));
  EXPECT_FALSE(std::filesystem::exists(reused->dir.output_video_path()));
  EXPECT_FALSE(std::filesystem::exists(reused->dir.chrome_dir()));

  // A name with a slash would reach into a nested folder, and is refused.
  EXPECT_FALSE(create_owned_session_dir(run.path(), "a/b"));
}

// The lock is the one other processes see: flock(1) cannot take the folder
// while a session holds it, and can once the session has gone; a session of
// the same name meanwhile is refused and leaves what is inside alone.
TEST(OwnedSessionDir, ASessionFolderIsLockedWhileTheSessionLasts) {
  TempDir run;
  // With -n, flock fails at once when the lock is taken instead of waiting, so the exit status
  // tells whether the folder was free.
  const std::string try_lock = "flock -n " + (run / "login").string() + " true";
  int status = 0;
  {
    auto held = create_owned_session_dir(run.path(), "login");
    ASSERT_TRUE(held);
    ASSERT_TRUE(held->lock);
    testing::write_file(held->dir.intermediate_path(), "recording");
    testing::run_shell(try_lock, &status);
    EXPECT_NE(status, 0);
    // The refusal must come before any file is touched: the recording written above has to read
    // back unchanged.
    auto second = create_owned_session_dir(run.path(), "login");
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().chain(), session_dir_in_use_text(run / "login"));
    EXPECT_EQ(testing::read_file(held->dir.intermediate_path()), "recording");
  }
  // `held` went out of scope at the brace above, and its lock with it.
  testing::run_shell(try_lock, &status);
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(create_owned_session_dir(run.path(), "login"));
}

}  // namespace
}  // namespace tapeloom

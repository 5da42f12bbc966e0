/*
 * Exercises SessionDir::create on the real file system: the layout it makes, the names it accepts
 * and the errors it gives. Each test works in a TempDir of its own and compares the returned paths
 * or error with what is then on disk. The name check runs ahead of any directory creation, so a
 * refused name and a failed creation are told apart by both the error text and the traces left.
 */
#include "core/session_dir.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "support/test_env.hpp"

namespace tapeloom {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

TEST(SessionDir, CreatesLayoutUnderSessionsDir) {
  TempDir tmp;
  auto sessions = tmp / "run" / "sessions";  // missing parents are created
  auto dir = SessionDir::create(sessions, "demo");
  ASSERT_TRUE(dir) << dir.error().chain();
  EXPECT_EQ(dir->name, "demo");
  EXPECT_EQ(dir->path, sessions / "demo");
  EXPECT_TRUE(fs::is_directory(sessions / "demo" / "chrome"));
  EXPECT_TRUE(fs::is_directory(sessions / "demo" / "output"));
  EXPECT_EQ(dir->output_video_path(), sessions / "demo" / "output" / "demo.mp4");
  EXPECT_EQ(dir->subtitles_path(), sessions / "demo" / "output" / "demo.srt");
  EXPECT_EQ(dir->metadata_path(), sessions / "demo" / "metadata.jsonl");
  EXPECT_EQ(dir->intermediate_path(), sessions / "demo" / "intermediate.mov");
  EXPECT_EQ(dir->video_only_path(), sessions / "demo" / "video_only.mp4");
}

TEST(SessionDir, CreatesWithModeLessUmask) {
  TempDir tmp;
  // The umask belongs to the whole process, so it is put back before the first assertion, which
  // could leave the test early. Full permissions 0777 less 027 give the 0750 expected below.
  mode_t old = ::umask(027);
  auto dir = SessionDir::create(tmp.path(), "s");
  ::umask(old);
  ASSERT_TRUE(dir);
  for (const auto& p : {dir->path, dir->chrome_dir(), dir->output_dir()}) {
    EXPECT_EQ(fs::status(p).permissions(), fs::perms(0750)) << p;
  }
}

TEST(SessionDir, CreatingTwiceKeepsContents) {
  TempDir tmp;
  ASSERT_TRUE(SessionDir::create(tmp.path(), "demo"));
  testing::write_file(tmp / "demo" / "metadata.jsonl", "{}\n");
  testing::write_file(tmp / "demo" / "output" / "demo.mp4", "x");
  auto again = SessionDir::create(tmp.path(), "demo");
  ASSERT_TRUE(again) << again.error().chain();
  EXPECT_EQ(testing::read_file(tmp / "demo" / "metadata.jsonl"), "{}\n");
  EXPECT_TRUE(fs::exists(tmp / "demo" / "output" / "demo.mp4"));
}

TEST(SessionDir, NameCheck) {
  struct Case {
    std::string name;
    bool ok;
  };
  // The rule looks for ".." anywhere, so "x..y" and "...hidden" are refused while single dots
  // pass. Control bytes are refused, but the two UTF-8 bytes of an accented letter are not. The
  // explicit length 3 keeps the NUL, at which a plain literal would end.
  const Case cases[] = {
      {"a/b", false},         {"a\\b", false},        {"..", false},
      {"x..y", false},        {"...hidden", false},   {"/abs", false},
      // These would make the session directory the sessions directory itself.
      {"", false},            {".", false},
      {std::string("a\0b", 3), false},                {"line\nbreak", false},
      {"tab\there", false},   {"del\x7f", false},     {"\x1b[31m", false},
      {"a.b", true},          {".hidden", true},      {"session 1", true},
      {"caf\xc3\xa9", true},  {"-dash", true},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    // Left uncreated, so that its absence afterwards proves a refused name made not even the
    // parent.
    auto sessions = tmp / "sessions";
    auto dir = SessionDir::create(sessions, c.name);
    EXPECT_EQ(dir.has_value(), c.ok) << "name: " << c.name;
    // EXPECT_EQ lets the test go on after a mismatch; checking `dir` as well keeps error() from
    // being called on a success.
    if (!c.ok && !dir) {
      EXPECT_EQ(dir.error().chain(), "invalid session name: must not contain '/', '\\', or '..'");
      // Refused before anything touches the disk.
      EXPECT_FALSE(fs::exists(sessions)) << "name: " << c.name;
    }
    if (c.ok && dir) {
      EXPECT_TRUE(fs::is_directory(sessions / c.name / "output"));
    }
  }
}

TEST(SessionDir, FailureToCreateNamesThePath) {
  TempDir tmp;
  // A regular file cannot hold a subdirectory, so making "demo" itself fails. That adds the
  // message with the path as a layer over the system's cause, hence two layers.
  testing::write_file(tmp / "blocker", "not a directory");
  auto dir = SessionDir::create(tmp / "blocker", "demo");
  ASSERT_FALSE(dir);
  auto want = "failed to create session dir: " + (tmp / "blocker" / "demo").string();
  EXPECT_EQ(dir.error().text(), want);
  ASSERT_EQ(dir.error().layers().size(), 2u);
}

TEST(SessionDir, FailureInsideReportsBareSystemError) {
  TempDir tmp;
  // With "demo" already there, creation gets past the session directory and "chrome" and fails
  // only at "output".
  fs::create_directories(tmp / "demo");
  testing::write_file(tmp / "demo" / "output", "a file where the directory goes");
  auto dir = SessionDir::create(tmp.path(), "demo");
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().layers().size(), 1u);
  EXPECT_EQ(dir.error().text().find("failed to create"), std::string::npos);
  // Directories made before the failure stay in place.
  EXPECT_TRUE(fs::is_directory(tmp / "demo" / "chrome"));
}

}  // namespace
}  // namespace tapeloom

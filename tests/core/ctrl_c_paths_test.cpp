#include "core/ctrl_c_paths.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

namespace tapeloom {
namespace {

namespace fs = std::filesystem;

// What the reaper is told adds up to the list as it stands, whatever the
// paths hold.
TEST(CtrlCPaths, TheReaperHearsTheListBeforeAndAfterItListens) {
  const fs::path before = "/tmp/tapeloom mirror before", gone = "/tmp/tapeloom-mirror-gone",
                 odd = "/tmp/tapeloom\nmirror+odd-", kept = "relative/kept";
  remove_on_ctrl_c(before);
  remove_on_ctrl_c(gone);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  send_reaper_notes_to(fds[1]);
  tell_reaper_ctrl_c_paths();
  forget_on_ctrl_c(gone);
  remove_on_ctrl_c(odd);
  remove_on_ctrl_c(kept);
  forget_on_ctrl_c(kept);
  const auto expected = paths_removed_on_ctrl_c();
  send_reaper_notes_to(-1);  // closes the write end

  std::vector<fs::path> listed;
  read_reaper_notes(fds[0], [&](ReaperNote kind, std::string_view text) { apply_ctrl_c_path_note(kind, text, listed); });
  ::close(fds[0]);
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(std::ranges::count(listed, odd), 1);
  EXPECT_EQ(std::ranges::count(listed, gone), 0);
  for (const auto& p : {before, odd}) forget_on_ctrl_c(p);
}

}  // namespace
}  // namespace tapeloom

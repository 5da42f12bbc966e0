#include "core/ctrl_c_paths.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "core/child_process.hpp"

namespace tapeloom {
namespace {

namespace fs = std::filesystem;

// What the reaper is told adds up to the list as it stands, whatever the
// paths hold.
TEST(CtrlCPaths, TheMirrorCarriesTheListBeforeAndAfterItStarts) {
  const fs::path before = "/tmp/tapeloom mirror before", gone = "/tmp/tapeloom-mirror-gone",
                 odd = "/tmp/tapeloom\nmirror+odd-", kept = "relative/kept";
  remove_on_ctrl_c(before);
  remove_on_ctrl_c(gone);
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  mirror_ctrl_c_paths_to(fds[1]);
  forget_on_ctrl_c(gone);
  remove_on_ctrl_c(odd);
  remove_on_ctrl_c(kept);
  forget_on_ctrl_c(kept);
  const auto expected = paths_removed_on_ctrl_c();
  mirror_ctrl_c_paths_to(-1);  // closes the write end
  const std::string notes = read_all(fds[0]).value();

  std::vector<fs::path> listed;
  for (std::size_t at = 0, end; (end = notes.find('\0', at)) != std::string::npos; at = end + 1) {
    apply_ctrl_c_path_note(std::string_view(notes).substr(at, end - at), listed);
  }
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(std::ranges::count(listed, odd), 1);
  EXPECT_EQ(std::ranges::count(listed, gone), 0);
  for (const auto& p : {before, odd}) forget_on_ctrl_c(p);
}

}  // namespace
}  // namespace tapeloom

#pragma once
// What ffprobe reads from a video written by the capture, and which children
// run, for the capture tests.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/test_env.hpp"

namespace tapeloom::testing {

struct VideoInfo {
  bool ok = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t frames = 0;
};

inline VideoInfo probe_video(const std::filesystem::path& file) {
  int status = 0;
  std::string out = run_shell(fmt::format("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                          "stream=width,height,nb_read_frames -of csv=p=0 '{}' 2>&1",
                                          file.string()),
                              &status);
  VideoInfo info;
  unsigned long long frames = 0;
  if (status == 0 && std::sscanf(out.c_str(), "%u,%u,%llu", &info.width, &info.height, &frames) == 3) {
    info.ok = true;
    info.frames = frames;
  }
  return info;
}

// Child processes of this process whose command name is `comm`, reaped or
// not (a zombie also counts: it was never waited for).
inline int count_children(const std::string& comm) {
  int n = 0;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!stat || !std::getline(stat, line)) continue;
    auto open = line.find('(');
    auto close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self && line.substr(open + 1, close - open - 1) == comm) ++n;
  }
  return n;
}

inline long read_pid(const std::filesystem::path& file) {
  std::string text = read_file(file);
  return text.empty() ? -1 : std::stol(text);
}

}  // namespace tapeloom::testing

#pragma once
// A render measured in a process of its own: a benchmark starts its own
// program again with "--render-only <session-dir>", which renders that one
// session and prints its peak resident memory, so that nothing else of the
// benchmark's run counts.
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "render/render_session.hpp"

namespace tapeloom::bench {

// The peak resident memory of this process (its ffmpeg children not
// counted), in kB.
inline long own_peak_rss_kb() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  return 0;
}

// Handles "--render-only <dir>": renders it, prints the peak in kB and gives
// the exit status; -1 when the arguments ask for something else.
inline int render_only_main(int argc, char** argv) {
  if (argc != 3 || std::string_view(argv[1]) != "--render-only") return -1;
  ::signal(SIGPIPE, SIG_IGN);
  const std::filesystem::path dir = argv[2];
  auto out = render_session(SessionDir{.name = dir.filename().string(), .path = dir}, RenderProgress{});
  if (!out) {
    std::fprintf(stderr, "%s\n", out.error().chain().c_str());
    return 1;
  }
  std::printf("%ld\n", own_peak_rss_kb());
  return 0;
}

}  // namespace tapeloom::bench

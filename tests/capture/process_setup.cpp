// The tool ignores SIGPIPE from start-up on, so that writing to an ffmpeg
// that has exited fails with an error; this test binary does the same.
#include <csignal>

namespace {
const bool kSigpipeIgnored = [] {
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();
}  // namespace

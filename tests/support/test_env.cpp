/*
 * Backs the test fixtures with process-wide and system-wide effects: each guard makes its change
 * in the constructor and undoes it in the destructor, so nested guards on one variable must end in
 * reverse order. The Xvfb guard joins several pieces: it spawns a server, gets the display number
 * over a pipe through the line reader, and publishes it only when the server answering there has
 * the child's pid. Waits run on the steady clock, so setting the system time does not shift them.
 */
#include "support/test_env.hpp"

#include "cli/xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace tapeloom::testing {
namespace fs = std::filesystem;

fs::path source_dir() { return TAPELOOM_SOURCE_DIR; }
fs::path build_dir() { return TAPELOOM_BUILD_DIR; }
fs::path tools_dir() { return fs::path(TAPELOOM_BUILD_DIR) / "tests" / "bin"; }

std::chrono::nanoseconds thread_cpu_time() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    if (done()) return true;
    // A last check after the deadline catches a condition that came true during the final sleep.
    if (std::chrono::steady_clock::now() >= until) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::optional<std::string> read_line(int fd, std::chrono::steady_clock::time_point until) {
  std::string line;
  for (;;) {
    // Rounding up turns 0.4 ms left into a 1 ms poll rather than a busy 0 ms one. It is worked out
    // again for each byte, so a slow trickle cannot extend the deadline.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd pfd{fd, POLLIN, 0};
    const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char c;
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    // Bytes read before end of input are dropped: "12" without a line feed gives nullopt.
    if (n <= 0) return std::nullopt;
    if (c == '\n') return line;
    line.push_back(c);
  }
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tapeloom-test-XXXXXX";
  // mkdtemp replaces the X's in place, so the template must be a writable string.
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = fs::canonical(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // Copied before the change, as setenv may invalidate getenv's pointer. An empty old_ means the
  // variable was unset, which differs from set to "".
  if (const char* v = std::getenv(name_.c_str())) old_ = v;
  if (value) ::setenv(name_.c_str(), value->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_) ::setenv(name_.c_str(), old_->c_str(), 1);
  else ::unsetenv(name_.c_str());
}

static std::string path_with(const fs::path& dir) {
  const char* p = std::getenv("PATH");
  return dir.string() + ":" + (p ? p : "/usr/bin:/bin");
}

// path_with reads PATH before env_ replaces it.
PathPrepend::PathPrepend(const fs::path& dir) : env_("PATH", path_with(dir)) {}

void write_file(const fs::path& path, const std::string& text) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary);
  f << text;
}

// A file that cannot be opened reads as an empty string, which process_alive relies on for a
// process that is gone.
std::string read_file(const fs::path& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

fs::path write_script(const fs::path& dir, const std::string& name, const std::string& body) {
  fs::path p = dir / name;
  write_file(p, "#!/bin/sh\n" + body + "\n");
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  return p;
}

bool process_alive(long pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The program name may itself hold ')' or spaces, so the state letter is found from the last
  // one: "12 (a) b) S 1" gives 'S'.
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z' && stat[close + 2] != 'X';
}

std::string run_shell(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("popen failed");
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = ::pclose(p);
  // -1 marks a shell that did not exit normally, such as one ended by a signal.
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

XvfbServer::XvfbServer(const std::string& screen, const std::string& extra_args) {
  // A server that reports a display another server answers on is not ours:
  // it is dropped and a new one picks again. A few tries cover any race.
  for (int attempt = 0; attempt < 5 && display_.empty(); ++attempt) {
    if (child_.running()) child_.kill_and_reap();
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    SpawnOptions o;
    o.program = "Xvfb";
    // -noreset: a server that resets when its last client leaves turns away
    // whoever connects meanwhile (a browser starting while a probe hangs up).
    o.args = {"-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset", "+extension", "Composite"};
    std::istringstream words(extra_args);
    for (std::string w; words >> w;) o.args.push_back(w);
    o.pass_fd = fds[1];
    o.err = Stdio::null;
    o.out = Stdio::null;
    o.register_for_ctrl_c = false;
    auto child = spawn(o);
    ::close(fds[1]);
    // The parent's write end is closed by now, so a server that dies early gives end of input
    // instead of a wait until the deadline.
    if (!child) {
      ::close(fds[0]);
      return;
    }
    child_ = std::move(*child);
    // The server writes its display number once it serves it.
    const auto number = read_line(fds[0]);
    ::close(fds[0]);
    // Only digits may reach stoi. The child may still run after this return; the destructor ends
    // it.
    if (!number || number->empty() || number->find_first_not_of("0123456789") != std::string::npos) return;
    if (x_server_pid(std::stoi(*number)) == child_.pid()) display_ = ":" + *number;
  }
}

XvfbServer::~XvfbServer() {
  if (child_.running()) {
    // SIGTERM lets Xvfb remove its lock and socket files; the kill is for one that does not end in
    // time.
    child_.signal(SIGTERM);
    auto r = child_.wait_for(std::chrono::seconds(2));
    if (!r || !*r) child_.kill_and_reap();
  }
}

}  // namespace tapeloom::testing

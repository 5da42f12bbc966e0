#include "support/test_env.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tapeloom::testing {
namespace fs = std::filesystem;

fs::path source_dir() { return TAPELOOM_SOURCE_DIR; }
fs::path build_dir() { return TAPELOOM_BUILD_DIR; }
fs::path tools_dir() { return fs::path(TAPELOOM_BUILD_DIR) / "tests" / "bin"; }

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/tapeloom-test-XXXXXX";
  if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = fs::canonical(tmpl);
}

TempDir::~TempDir() {
  std::error_code ec;
  fs::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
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

PathPrepend::PathPrepend(const fs::path& dir) : env_("PATH", path_with(dir)) {}

void write_file(const fs::path& path, const std::string& text) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  std::ofstream f(path, std::ios::binary);
  f << text;
}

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

std::string run_shell(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) throw std::runtime_error("popen failed");
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = ::pclose(p);
  if (status) *status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

XvfbServer::XvfbServer(const std::string& screen, const std::string& extra_args) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  SpawnOptions o;
  o.program = "Xvfb";
  o.args = {"-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "+extension", "Composite"};
  std::istringstream words(extra_args);
  for (std::string w; words >> w;) o.args.push_back(w);
  o.pass_fd = fds[1];
  o.err = Stdio::null;
  o.out = Stdio::null;
  o.register_for_ctrl_c = false;
  auto child = spawn(o);
  ::close(fds[1]);
  if (!child) {
    ::close(fds[0]);
    return;
  }
  child_ = std::move(*child);
  std::string number;
  pollfd pfd{fds[0], POLLIN, 0};
  while (::poll(&pfd, 1, 10000) > 0) {
    char c;
    if (::read(fds[0], &c, 1) != 1) break;
    if (c == '\n') break;
    number.push_back(c);
  }
  ::close(fds[0]);
  if (!number.empty()) display_ = ":" + number;
}

XvfbServer::~XvfbServer() {
  if (child_.running()) {
    child_.signal(SIGTERM);
    auto r = child_.wait_for(std::chrono::seconds(2));
    if (!r || !*r) child_.kill_and_reap();
  }
}

}  // namespace tapeloom::testing

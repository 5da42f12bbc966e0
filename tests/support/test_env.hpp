#pragma once
// Shared fixtures for tests: temporary directories, scoped environment
// variables, fake programs first on PATH, and a private Xvfb display.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/child_process.hpp"

namespace tapeloom::testing {

std::filesystem::path source_dir();
std::filesystem::path build_dir();
// Directory of the test helper programs (tests/tools/*.cpp).
std::filesystem::path tools_dir();

// How long a test waits for an event it expects (a line, a reply, a file, a
// process ending) before it calls the wait a hang. CI machines run loaded, so
// this is far beyond what any wait takes there: only a real hang reaches it.
// Tests never end a wait on a quiet gap, and never bound work by wall time.
inline constexpr std::chrono::seconds kHangDeadline{60};

// Checks `done` every few milliseconds until it holds or `deadline` has
// passed; gives its last answer.
bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds deadline = kHangDeadline);

// CPU time this thread has used so far. Tests that bound work (a loop that
// must be clipped before it starts) measure it instead of wall time, which
// grows with the load of the machine.
std::chrono::nanoseconds thread_cpu_time();

// The moment `wait` from now, for waits that span several steps.
inline std::chrono::steady_clock::time_point deadline_in(std::chrono::milliseconds wait = kHangDeadline) {
  return std::chrono::steady_clock::now() + wait;
}

// The next line of `fd` without its line feed, read a byte at a time so
// nothing after it is consumed; nullopt at end of input, on a read error or
// once `until` has passed (however recently the last byte came).
std::optional<std::string> read_line(int fd, std::chrono::steady_clock::time_point until = deadline_in());

// A fresh directory under TMPDIR, removed with everything in it at scope end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets (or, with nullopt, unsets) an environment variable until scope end.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Writes an executable shell script `dir/name` holding `body` after a
// "#!/bin/sh" line.
std::filesystem::path write_script(const std::filesystem::path& dir, const std::string& name,
                                   const std::string& body);

// Puts `dir` first on PATH until scope end.
class PathPrepend {
 public:
  explicit PathPrepend(const std::filesystem::path& dir);

 private:
  ScopedEnv env_;
};

// Alive and not a zombie: a killed process that nobody has reaped yet (an
// orphan waits for init, which may take its time) counts as ended.
bool process_alive(long pid);

// Writes `text` to `path`, creating parent directories.
void write_file(const std::filesystem::path& path, const std::string& text);
std::string read_file(const std::filesystem::path& path);

// Runs a command through /bin/sh -c and returns its standard output; the
// exit status goes to *status when given.
std::string run_shell(const std::string& command, int* status = nullptr);

// A private Xvfb server on a display it picks itself (-displayfd), with the
// Composite extension and without resets when its last client leaves; the
// display is given only once a client connecting to it reaches this very
// server. Killed at scope end. `extra_args` go on Xvfb's command
// line as they are (e.g. "-extension MIT-SHM").
class XvfbServer {
 public:
  explicit XvfbServer(const std::string& screen = "1280x800x24", const std::string& extra_args = "");
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;
  // ":N", or empty when Xvfb could not start.
  const std::string& display() const { return display_; }
  pid_t pid() const { return child_.pid(); }

 private:
  Child child_;
  std::string display_;
};

}  // namespace tapeloom::testing

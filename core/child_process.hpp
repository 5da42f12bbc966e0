#pragma once
// Spawning and reaping child processes (ffmpeg, ffprobe, Xvfb, node).
//
// Every child gets: only its standard descriptors (and `pass_fd` when given;
// every other descriptor is closed in the child), SIGPIPE at its default and an empty signal mask, standard
// input from /dev/null unless piped. A spawned child is registered for Ctrl-C
// and unregistered once reaped. A `Child` that is destroyed while its process
// still runs kills it (SIGKILL, to its group when it leads one) and reaps it,
// so no child outlives a failure path. A child is sent `parent_death_signal`
// by the kernel when this process ends, however it ends (SIGKILL included):
// children are started from one thread that lives as long as the process,
// since the kernel sends that signal when the starting thread ends.
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/error.hpp"

namespace tapeloom {

// `socket` is a pipe made of a local stream socket pair: for a stream of
// large frames it costs the kernel about half what a pipe does (no page-sized
// hand-offs under a shared lock), with the same end-of-file and broken-pipe
// behaviour.
enum class Stdio { null, pipe, socket, inherit };

struct SpawnOptions {
  std::string program;             // looked up along PATH when it holds no '/'
  std::string arg0;                // the name the child sees as its argv[0]; `program` when empty
  std::vector<std::string> args;   // arguments after the program name
  std::vector<std::pair<std::string, std::string>> env;  // set on top of ours
  std::vector<std::string> env_remove;                    // removed from ours
  Stdio in = Stdio::null;
  Stdio out = Stdio::inherit;
  Stdio err = Stdio::inherit;
  int pass_fd = -1;                // handed to the child as its descriptor 3 (e.g. Xvfb -displayfd 3)
  bool own_process_group = false;  // the child leads a new process group
  bool register_for_ctrl_c = true;
  // Sent to the child when this process ends; 0 for a child that must
  // outlive us (the reaper, core/reaper).
  int parent_death_signal = SIGTERM;
};

// How a child ended.
struct ExitStatus {
  bool exited = false;  // ended by exit(): `code` holds the status
  int code = 0;
  int signal = 0;       // ended by a signal when !exited
  bool success() const { return exited && code == 0; }
  // "exit status: 1" or "signal: 9 (SIGKILL)".
  std::string describe() const;
};

class Child {
 public:
  Child() = default;
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !status_; }

  // Pipe ends of the parent; -1 when not piped. The Child owns them until
  // taken; a taken descriptor is the caller's to close.
  int stdin_fd() const { return in_; }
  int stdout_fd() const { return out_; }
  int stderr_fd() const { return err_; }
  int take_stdin();
  int take_stdout();
  int take_stderr();
  void close_stdin();

  // Blocks until the child ends, then reaps and unregisters it.
  Result<ExitStatus> wait();
  // Reaps the child if it has ended; nullopt while it runs.
  Result<std::optional<ExitStatus>> try_wait();
  // Waits at most `timeout`; nullopt when still running then.
  Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds timeout);
  // Sends `sig` to the child (to its whole group when it leads one).
  void signal(int sig) const;
  // SIGKILL and reap; no-op once reaped.
  void kill_and_reap();

 private:
  friend Result<Child> spawn(const SpawnOptions& options);
  void finish(int wait_status);
  Result<std::optional<ExitStatus>> reap(bool block);
  void close_fds();

  pid_t pid_ = -1;
  bool group_ = false;
  bool registered_ = false;
  int in_ = -1, out_ = -1, err_ = -1;
  std::optional<ExitStatus> status_;
};

// When the program cannot be started the error is the system error's text
// alone ("No such file or directory"); callers put their own context over it,
// e.g. `with_context(spawn(o), "failed to spawn runner")`.
Result<Child> spawn(const SpawnOptions& options);

// Reads `fd` to its end, returning everything read; closes `fd`.
Result<std::string> read_all(int fd);

// A child run to its end (or to its deadline) with its piped output taken in.
struct ChildRun {
  // How it ended; none when it was still running at the deadline and was
  // killed (with its group when it leads one).
  std::optional<ExitStatus> status;
  std::string out;  // all it wrote to a piped standard output
  std::string err;  // the last bytes (at most `keep_err`) of a piped error output
};
// Starts the child described by `options`, reads its piped outputs as they
// come and waits for it, for at most `deadline` in all. A child that has not
// ended by then is killed and reaped; what it wrote until then is kept. The
// error is spawn's (callers put their context over it) or a failure to read
// or to wait; the child never outlives the call.
Result<ChildRun> run_child(const SpawnOptions& options, std::chrono::milliseconds deadline,
                           std::size_t keep_err = 64 * 1024);

}  // namespace tapeloom

#include "core/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <thread>

#include "core/child_registry.hpp"

extern char** environ;

namespace tapeloom {
namespace {

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Our environment with `remove` taken out and `set` laid over it.
std::vector<std::string> child_environment(const SpawnOptions& o) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto name = entry.substr(0, entry.find('='));
    bool drop = false;
    for (const auto& r : o.env_remove) drop = drop || name == r;
    for (const auto& [k, v] : o.env) drop = drop || name == k;
    if (!drop) out.emplace_back(entry);
  }
  for (const auto& [k, v] : o.env) out.push_back(k + "=" + v);
  return out;
}

struct PipePair {
  int parent = -1;
  int child = -1;
};

// Both ends close-on-exec; posix_spawn's dup2 clears the flag on the child's copy.
bool make_pipe(PipePair& p, Stdio how, bool parent_writes) {
  if (how != Stdio::pipe && how != Stdio::socket) return true;
  int fds[2];
  if (how == Stdio::socket ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0
                           : ::pipe2(fds, O_CLOEXEC) != 0)
    return false;
  p.parent = parent_writes ? fds[1] : fds[0];
  p.child = parent_writes ? fds[0] : fds[1];
  return true;
}

}  // namespace

std::string ExitStatus::describe() const {
  if (exited) return "exit status: " + std::to_string(code);
  const char* name = sigabbrev_np(signal);
  return "signal: " + std::to_string(signal) + (name ? std::string(" (SIG") + name + ")" : "");
}

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    kill_and_reap();
    close_fds();
    pid_ = std::exchange(other.pid_, -1);
    group_ = other.group_;
    registered_ = std::exchange(other.registered_, false);
    in_ = std::exchange(other.in_, -1);
    out_ = std::exchange(other.out_, -1);
    err_ = std::exchange(other.err_, -1);
    status_ = std::exchange(other.status_, std::nullopt);
  }
  return *this;
}

Child::~Child() {
  kill_and_reap();
  close_fds();
}

void Child::close_fds() {
  close_fd(in_);
  close_fd(out_);
  close_fd(err_);
}

int Child::take_stdin() { return std::exchange(in_, -1); }
int Child::take_stdout() { return std::exchange(out_, -1); }
int Child::take_stderr() { return std::exchange(err_, -1); }
void Child::close_stdin() { close_fd(in_); }

void Child::finish(int ws) {
  ExitStatus s;
  if (WIFEXITED(ws)) {
    s.exited = true;
    s.code = WEXITSTATUS(ws);
  } else if (WIFSIGNALED(ws)) {
    s.signal = WTERMSIG(ws);
  }
  status_ = s;
}

Result<std::optional<ExitStatus>> Child::reap(bool block) {
  if (status_) return status_;
  if (pid_ <= 0) return fail("no child process");
  if (registered_) {
    // Wait for the end without reaping, so the id is still ours while it
    // leaves the Ctrl-C registry.
    siginfo_t info{};
    for (;;) {
      if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG)) == 0) break;
      if (errno == EINTR) continue;
      return fail(Error::sys("waitid", errno));
    }
    if (info.si_pid == 0) return std::optional<ExitStatus>{};
    unregister_child(pid_);
    registered_ = false;
  }
  int ws = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &ws, block ? 0 : WNOHANG);
    if (r == pid_) break;
    if (r == 0) return std::optional<ExitStatus>{};
    if (r < 0 && errno == EINTR) continue;
    return fail(Error::sys("waitpid", errno));
  }
  finish(ws);
  return status_;
}

Result<ExitStatus> Child::wait() {
  auto r = reap(true);
  if (!r) return std::unexpected(std::move(r.error()));
  return **r;
}

Result<std::optional<ExitStatus>> Child::try_wait() { return reap(false); }

Result<std::optional<ExitStatus>> Child::wait_for(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto step = std::chrono::milliseconds(1);
  for (;;) {
    auto r = try_wait();
    if (!r || *r) return r;
    if (std::chrono::steady_clock::now() >= deadline) return std::optional<ExitStatus>{};
    std::this_thread::sleep_for(step);
    step = std::min(step * 2, std::chrono::milliseconds(20));
  }
}

void Child::signal(int sig) const {
  if (pid_ <= 0 || status_) return;
  if (group_) ::kill(-pid_, sig);
  else ::kill(pid_, sig);
}

void Child::kill_and_reap() {
  if (pid_ <= 0 || status_) return;
  signal(SIGKILL);
  (void)wait();
}

Result<Child> spawn(const SpawnOptions& o) {
  PipePair in, out, err;
  auto cleanup = [&] {
    close_fd(in.parent), close_fd(in.child);
    close_fd(out.parent), close_fd(out.child);
    close_fd(err.parent), close_fd(err.child);
  };
  if (!make_pipe(in, o.in, true) || !make_pipe(out, o.out, false) || !make_pipe(err, o.err, false)) {
    int e = errno;
    cleanup();
    return fail(Error::sys("pipe", e));
  }

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  auto wire = [&](Stdio how, const PipePair& p, int target, int open_flags) {
    if (how == Stdio::pipe || how == Stdio::socket) posix_spawn_file_actions_adddup2(&fa, p.child, target);
    else if (how == Stdio::null) posix_spawn_file_actions_addopen(&fa, target, "/dev/null", open_flags, 0);
  };
  wire(o.in, in, 0, O_RDONLY);
  wire(o.out, out, 1, O_WRONLY);
  wire(o.err, err, 2, O_WRONLY);
  // Only the descriptors meant for the child survive, whatever a library may
  // have opened without close-on-exec.
  if (o.pass_fd >= 0) posix_spawn_file_actions_adddup2(&fa, o.pass_fd, 3);
  posix_spawn_file_actions_addclosefrom_np(&fa, o.pass_fd >= 0 ? 4 : 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (o.own_process_group) {
    flags |= POSIX_SPAWN_SETPGROUP;
    posix_spawnattr_setpgroup(&attr, 0);
  }
  posix_spawnattr_setflags(&attr, flags);

  std::vector<std::string> argv_s;
  argv_s.push_back(o.program);
  argv_s.insert(argv_s.end(), o.args.begin(), o.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_s = child_environment(o);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, o.program.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    cleanup();
    return fail(Error::msg(std::strerror(rc)));
  }

  Child c;
  c.pid_ = pid;
  c.group_ = o.own_process_group;
  c.in_ = std::exchange(in.parent, -1);
  c.out_ = std::exchange(out.parent, -1);
  c.err_ = std::exchange(err.parent, -1);
  cleanup();
  if (o.register_for_ctrl_c) {
    register_child(pid);
    c.registered_ = true;
  }
  return c;
}

Result<std::string> read_all(int fd) {
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) break;
    if (errno == EINTR) continue;
    int e = errno;
    ::close(fd);
    return fail(Error::sys("read", e));
  }
  ::close(fd);
  return out;
}

Result<ChildRun> run_child(const SpawnOptions& options, std::chrono::milliseconds deadline, std::size_t keep_err) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + deadline;
  auto child = spawn(options);
  if (!child) return std::unexpected(std::move(child.error()));
  ChildRun run;
  struct Stream {
    int fd;
    std::string* text;
    std::size_t keep;
  } streams[] = {{child->take_stdout(), &run.out, SIZE_MAX}, {child->take_stderr(), &run.err, keep_err}};
  struct CloseStreams {
    Stream* streams;
    ~CloseStreams() {
      for (int i = 0; i < 2; ++i) close_fd(streams[i].fd);
    }
  } close_streams{streams};
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()) +
           std::chrono::milliseconds(1);
  };

  // Both outputs are read side by side, so neither pipe fills up and stalls
  // the child; the deadline holds however little or much it writes.
  char buf[65536];
  while (streams[0].fd >= 0 || streams[1].fd >= 0) {
    if (Clock::now() >= until) break;
    pollfd fds[2];
    nfds_t n = 0;
    Stream* polled[2];
    for (Stream& s : streams) {
      if (s.fd < 0) continue;
      fds[n] = {.fd = s.fd, .events = POLLIN, .revents = 0};
      polled[n++] = &s;
    }
    const int r = ::poll(fds, n, static_cast<int>(std::min<std::int64_t>(left().count(), INT_MAX)));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return std::unexpected(Error::sys("poll", errno));
    for (nfds_t i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      Stream& s = *polled[i];
      const ssize_t got = ::read(s.fd, buf, sizeof buf);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got < 0) return std::unexpected(Error::sys("read", errno));
      if (got == 0) {
        close_fd(s.fd);
        continue;
      }
      s.text->append(buf, static_cast<std::size_t>(got));
      if (s.text->size() / 2 > s.keep) s.text->erase(0, s.text->size() - s.keep);
    }
  }
  if (run.err.size() > keep_err) run.err.erase(0, run.err.size() - keep_err);

  if (Clock::now() < until) {
    auto ended = child->wait_for(left());
    if (!ended) return std::unexpected(std::move(ended.error()));
    run.status = *ended;
  }
  if (!run.status) child->kill_and_reap();
  return run;
}

}  // namespace tapeloom

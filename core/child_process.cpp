#include "core/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string_view>
#include <thread>

#include "core/child_registry.hpp"
#include "core/process_sweep.hpp"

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

// Both ends close-on-exec; the child's dup2 clears the flag on its copy.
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


// What the child does between vfork and exec, prepared by the parent: the
// child shares our memory and may not allocate or take a lock.
struct ExecPlan {
  static constexpr int kNull = -1;     // /dev/null
  static constexpr int kInherit = -2;  // our own descriptor
  const char* const* candidates;       // paths to try in order, null-terminated
  char* const* argv;
  char* const* envp;
  int stdio[3];                        // descriptor to put there, kNull or kInherit
  int pass_fd;
  bool own_group;
  int death_signal;
  pid_t parent;
  int error = 0;  // written by the child when it does not reach exec
};

// The paths execvp would try for `program`, along our own PATH.
std::vector<std::string> program_candidates(const std::string& program) {
  if (program.find('/') != std::string::npos) return {program};
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/bin:/usr/bin";
  std::vector<std::string> out;
  for (std::size_t at = 0;;) {
    const std::size_t colon = dirs.find(':', at);
    std::string_view dir = dirs.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at);
    out.push_back((dir.empty() ? std::string(".") : std::string(dir)) + "/" + program);
    if (colon == std::string_view::npos) break;
    at = colon + 1;
  }
  return out;
}

bool keep_at(int fd) {
  const int flags = ::fcntl(fd, F_GETFD);
  return flags >= 0 && ::fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC) == 0;
}

[[noreturn]] void give_up(ExecPlan& p, int e) {
  p.error = e;
  ::_exit(127);
}

// Runs in the vforked child: system calls only.
[[noreturn]] void exec_child(ExecPlan& p) noexcept {
  // A handler of ours must not run here, in our memory: every handled signal
  // goes back to its default (and SIGPIPE, SIGINT and SIGTERM even when
  // ignored) before the mask inherited from the spawner thread is lifted.
  for (int sig = 1; sig < NSIG; ++sig) {
    struct sigaction sa {};
    if (::sigaction(sig, nullptr, &sa) != 0 || sa.sa_handler == SIG_DFL) continue;
    if (sa.sa_handler == SIG_IGN && sig != SIGPIPE && sig != SIGINT && sig != SIGTERM) continue;
    sa = {};
    sa.sa_handler = SIG_DFL;
    ::sigaction(sig, &sa, nullptr);
  }
  if (p.own_group && ::setpgid(0, 0) != 0) give_up(p, errno);
  if (p.death_signal != 0) {
    if (::prctl(PR_SET_PDEATHSIG, p.death_signal) != 0) give_up(p, errno);
    // We were killed between the vfork and the line above: nobody will
    // send the signal now.
    if (::getppid() != p.parent) ::_exit(127);
  }
  for (int fd = 0; fd < 3; ++fd) {
    const int from = p.stdio[fd];
    if (from == ExecPlan::kInherit) continue;
    if (from == ExecPlan::kNull) {
      const int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
      if (null < 0) give_up(p, errno);
      if (null != fd && (::dup2(null, fd) < 0 || ::close(null) != 0)) give_up(p, errno);
    } else if (from == fd ? !keep_at(fd) : ::dup2(from, fd) < 0) {
      give_up(p, errno);
    }
  }
  // Only the descriptors meant for the child survive, whatever a library may
  // have opened without close-on-exec.
  if (p.pass_fd >= 0 && (p.pass_fd == 3 ? !keep_at(3) : ::dup2(p.pass_fd, 3) < 0)) give_up(p, errno);
  ::close_range(p.pass_fd >= 0 ? 4 : 3, ~0U, 0);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  int e = ENOENT;
  bool denied = false;
  for (const char* const* c = p.candidates; *c; ++c) {
    ::execve(*c, p.argv, p.envp);
    e = errno;
    if (e == EACCES) denied = true;
    else if (e != ENOENT && e != ENOTDIR && e != ESTALE && e != ENODEV && e != ETIMEDOUT) give_up(p, e);
  }
  give_up(p, denied ? EACCES : e);
}

// Kept apart so that nothing of its caller lives across the vfork.
[[gnu::noinline]] pid_t vfork_exec(ExecPlan& plan) {
  const pid_t pid = ::vfork();
  if (pid == 0) exec_child(plan);
  return pid;
}

// The one thread that starts children. It never ends, and every signal is
// blocked on it, so no handler of ours runs in a child before its exec.
class Spawner {
 public:
  Spawner() {
    sigset_t all, old;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &old);
    std::thread([this] {
      ::pthread_setname_np(::pthread_self(), "spawner");
      run();
    }).detach();
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  }

  // Blocks until the child has exec'd or given up; -1 with errno when vfork failed.
  pid_t start(ExecPlan& plan) {
    Job job{&plan};
    std::unique_lock lock(mutex_);
    queue_.push_back(&job);
    wake_.notify_all();
    done_.wait(lock, [&] { return job.done; });
    errno = job.vfork_errno;
    return job.pid;
  }

 private:
  struct Job {
    ExecPlan* plan;
    pid_t pid = -1;
    int vfork_errno = 0;
    bool done = false;
  };

  [[noreturn]] void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [&] { return !queue_.empty(); });
      Job* job = queue_.front();
      queue_.pop_front();
      lock.unlock();
      const pid_t pid = vfork_exec(*job->plan);
      const int e = errno;
      lock.lock();
      job->pid = pid;
      job->vfork_errno = pid < 0 ? e : 0;
      job->done = true;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;  // a job was queued
  std::condition_variable done_;  // a job was done
  std::deque<Job*> queue_;        // guarded by mutex_
};

pid_t start_on_spawner_thread(ExecPlan& plan) {
  // Never destroyed: the thread must outlive every static destructor.
  static Spawner* spawner = new Spawner;
  return spawner->start(plan);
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

  std::vector<std::string> argv_s;
  argv_s.push_back(o.arg0.empty() ? o.program : o.arg0);
  argv_s.insert(argv_s.end(), o.args.begin(), o.args.end());
  std::vector<char*> argv;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto env_s = child_environment(o);
  std::vector<char*> envp;
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  auto candidates_s = program_candidates(o.program);
  std::vector<const char*> candidates;
  for (auto& c : candidates_s) candidates.push_back(c.c_str());
  candidates.push_back(nullptr);

  auto source = [](Stdio how, const PipePair& p) {
    if (how == Stdio::pipe || how == Stdio::socket) return p.child;
    return how == Stdio::null ? ExecPlan::kNull : ExecPlan::kInherit;
  };
  ExecPlan plan{.candidates = candidates.data(),
                .argv = argv.data(),
                .envp = envp.data(),
                .stdio = {source(o.in, in), source(o.out, out), source(o.err, err)},
                .pass_fd = o.pass_fd,
                .own_group = o.own_process_group,
                .death_signal = o.parent_death_signal,
                .parent = ::getpid()};
  const pid_t pid = start_on_spawner_thread(plan);
  if (pid < 0 || plan.error != 0) {
    const int e = pid < 0 ? errno : plan.error;
    if (pid > 0) {
      while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    cleanup();
    return fail(Error::msg(std::strerror(e)));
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
  // A killed run's reaper takes what descends from it for the run's.
  tell_reaper_started(pid);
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

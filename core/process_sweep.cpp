#include "core/process_sweep.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>

namespace tapeloom {
namespace {

using Clock = std::chrono::steady_clock;

// How long the SIGKILL of what is left may take to show before we stop
// waiting: far beyond what it takes on a loaded machine.
constexpr auto kKillWait = std::chrono::seconds(5);

std::string read_proc_file(pid_t pid, const char* name) {
  const std::string path = "/proc/" + std::to_string(pid) + "/" + name;
  std::string text;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) text.append(buf, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR) break;
  }
  ::close(fd);
  return text;
}

struct ProcessFacts {
  pid_t pgid = 0;
  pid_t sid = 0;
  bool marked = false;
};

// Nothing when the process is gone or is a zombie.
std::optional<ProcessFacts> read_facts(pid_t pid, std::string_view entry) {
  const std::string stat = read_proc_file(pid, "stat");
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return std::nullopt;
  char state = 0;
  int ppid = 0, pgid = 0, sid = 0;
  if (std::sscanf(stat.c_str() + close + 2, "%c %d %d %d", &state, &ppid, &pgid, &sid) != 4) return std::nullopt;
  if (state == 'Z' || state == 'X') return std::nullopt;
  return ProcessFacts{pgid, sid, environment_holds(read_proc_file(pid, "environ"), entry)};
}

bool belongs(const ProcessFacts& f, const std::unordered_set<pid_t>& leaders) {
  return f.marked || leaders.contains(f.pgid) || leaders.contains(f.sid);
}

std::vector<pid_t> all_pids() {
  std::vector<pid_t> pids;
  DIR* proc = ::opendir("/proc");
  if (!proc) return pids;
  while (const dirent* e = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid > 0 && *end == '\0') pids.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);
  return pids;
}

// `leaders` keeps the marked processes of earlier scans, so that the helpers
// of a leader that has ended meanwhile are still found.
std::vector<pid_t> find_processes(std::string_view entry, std::unordered_set<pid_t>& leaders) {
  const pid_t self = ::getpid();
  std::vector<std::pair<pid_t, ProcessFacts>> seen;
  for (pid_t pid : all_pids()) {
    if (pid == self) continue;
    if (auto facts = read_facts(pid, entry)) {
      if (facts->marked) leaders.insert(pid);
      seen.emplace_back(pid, *facts);
    }
  }
  std::vector<pid_t> found;
  for (const auto& [pid, facts] : seen) {
    if (belongs(facts, leaders)) found.push_back(pid);
  }
  return found;
}

// A process to end, held by a descriptor (a pidfd) when the system offers
// them, so that a signal never reaches another process that took its id.
struct Target {
  pid_t pid;
  int fd;
};

std::optional<Target> hold(pid_t pid, std::string_view entry, const std::unordered_set<pid_t>& leaders) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0 && errno != ENOSYS) return std::nullopt;  // gone
  // Read again with the process held: the id cannot change hands now.
  auto facts = read_facts(pid, entry);
  if (!facts || !belongs(*facts, leaders)) {
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  return Target{pid, fd};
}

void send(const Target& t, int sig) {
  if (t.fd >= 0) ::syscall(SYS_pidfd_send_signal, t.fd, sig, nullptr, 0);
  else ::kill(t.pid, sig);
}

bool ended(const Target& t) {
  if (t.fd < 0) return !read_facts(t.pid, "").has_value();
  pollfd p{t.fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

// Until every target has ended or `until` has passed.
void wait_for_end(const std::vector<Target>& targets, Clock::time_point until) {
  for (;;) {
    if (std::ranges::all_of(targets, ended) || Clock::now() >= until) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

bool environment_holds(std::string_view block, std::string_view entry) {
  if (entry.empty()) return false;
  for (std::size_t at = 0; at < block.size();) {
    std::size_t end = block.find('\0', at);
    if (end == std::string_view::npos) end = block.size();
    if (block.substr(at, end - at) == entry) return true;
    at = end + 1;
  }
  return false;
}

std::vector<pid_t> processes_carrying(std::string_view entry) {
  std::unordered_set<pid_t> leaders;
  return find_processes(entry, leaders);
}

void end_processes_carrying(std::string_view entry, std::chrono::milliseconds grace) {
  std::unordered_set<pid_t> leaders;
  const auto give_up = Clock::now() + grace + kKillWait;
  // First SIGTERM, so that a server can remove its sockets and a browser its
  // profile; then SIGKILL, again for anything started meanwhile.
  for (int round = 0; round < 4 && Clock::now() < give_up; ++round) {
    std::vector<Target> targets;
    for (pid_t pid : find_processes(entry, leaders)) {
      if (auto t = hold(pid, entry, leaders)) targets.push_back(*t);
    }
    if (targets.empty()) return;
    const int sig = round == 0 ? SIGTERM : SIGKILL;
    for (const Target& t : targets) send(t, sig);
    wait_for_end(targets, round == 0 ? std::min(Clock::now() + grace, give_up) : give_up);
    for (const Target& t : targets) {
      if (t.fd >= 0) ::close(t.fd);
    }
  }
}

}  // namespace tapeloom

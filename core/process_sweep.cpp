#include "core/process_sweep.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "core/reaper_notes.hpp"

namespace tapeloom {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// How long the SIGKILL of what is left may take to show before we stop
// waiting: far beyond what it takes on a loaded machine.
constexpr auto kKillWait = std::chrono::seconds(5);
// How long one scan waits for a process in the middle of an exec to show its
// new environment; one that takes longer sends the sweep round again.
constexpr auto kExecWait = std::chrono::seconds(1);
// How often a process that shows an empty environment is looked at again
// before it counts as having none: the kernel writes the list of entries in
// a few microseconds, after it has set where the list begins.
constexpr int kEmptyEnvironmentLooks = 3;

// Task flags of /proc/<pid>/stat.
constexpr unsigned long kExiting = 0x4;
constexpr unsigned long kKernelThread = 0x200000;

// nullopt when the file cannot be opened; errno then says why.
std::optional<std::string> read_proc_file(pid_t pid, const char* name) {
  const std::string path = fmt::format("/proc/{}/{}", pid, name);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) text.append(buf, static_cast<std::size_t>(n));
    else if (n == 0 || errno != EINTR) break;
  }
  ::close(fd);
  return text;
}

template <typename T>
T number(std::string_view text) {
  T value{};
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

struct Stat {
  char state = 0;
  pid_t ppid = 0, pgid = 0, sid = 0;
  unsigned long flags = 0;
  std::uint64_t start = 0;
  // Where the environment lies in the process's memory; both 0 while an exec
  // has replaced the memory and not yet written the new environment.
  std::uint64_t env_start = 0, env_end = 0;
};

std::optional<Stat> read_stat(pid_t pid) {
  const auto text = read_proc_file(pid, "stat");
  if (!text) return std::nullopt;
  // The name in parentheses may hold spaces and parentheses of its own.
  const auto close = text->rfind(')');
  if (close == std::string::npos || close + 2 >= text->size()) return std::nullopt;
  std::vector<std::string_view> fields;  // fields[0] is the third field, the state
  std::string_view rest = std::string_view(*text).substr(close + 2);
  while (!rest.empty()) {
    const auto space = rest.find(' ');
    fields.push_back(rest.substr(0, space));
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  }
  auto field = [&](std::size_t n) { return n - 3 < fields.size() ? fields[n - 3] : std::string_view(); };
  if (field(22).empty() || field(3).empty()) return std::nullopt;
  Stat s;
  s.state = field(3)[0];
  s.ppid = number<pid_t>(field(4));
  s.pgid = number<pid_t>(field(5));
  s.sid = number<pid_t>(field(6));
  s.flags = number<unsigned long>(field(9));
  s.start = number<std::uint64_t>(field(22));
  s.env_start = number<std::uint64_t>(field(50));
  s.env_end = number<std::uint64_t>(field(51));
  return s;
}

// Whether the process's real and effective users are ours.
bool of_our_user(pid_t pid) {
  const auto status = read_proc_file(pid, "status");
  if (!status) return false;
  const auto at = status->find("\nUid:");
  if (at == std::string::npos) return false;
  char* end = nullptr;
  const unsigned long real = std::strtoul(status->c_str() + at + 5, &end, 10);
  const unsigned long effective = std::strtoul(end, nullptr, 10);
  return real == ::getuid() && effective == ::geteuid();
}

enum class Mark {
  carried,
  absent,
  // Shows no environment yet: in the middle of an exec, or (when it stays so)
  // a process without any.
  unsettled,
};

struct Facts {
  ProcessId id;
  Stat stat;
  bool ours = false;
  bool alive = false;  // neither a zombie nor on its way out
  Mark mark = Mark::absent;
  int empty_looks = 0;

  bool leads() const { return id.pid == stat.pgid || id.pid == stat.sid; }
};

// Nothing once the process has ended. The environment is read only for a
// live process of ours, and only when `entry` is not empty.
std::optional<Facts> read_facts(pid_t pid, std::string_view entry) {
  const auto stat = read_stat(pid);
  if (!stat || (stat->flags & kKernelThread)) return std::nullopt;
  Facts f{.id = {pid, stat->start}, .stat = *stat};
  f.alive = stat->state != 'Z' && stat->state != 'X' && !(stat->flags & kExiting);
  f.ours = of_our_user(pid);
  if (!f.ours || !f.alive || entry.empty()) return f;
  const auto environment = read_proc_file(pid, "environ");
  if (!environment) {
    if (errno != EACCES) return std::nullopt;  // gone
    return f;                                  // not ours to read: unmarked
  }
  if (!environment->empty()) {
    f.mark = environment_holds(*environment, entry) ? Mark::carried : Mark::absent;
    return f;
  }
  // Where the environment lies, as it was when it read as empty or later.
  const auto after = read_stat(pid);
  if (!after || after->start != stat->start) return std::nullopt;
  f.stat = *after;
  f.mark = Mark::unsettled;
  return f;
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

// Every process but kernel threads, as one pass over /proc finds them.
struct Scan {
  std::unordered_map<pid_t, Facts> facts;
  // Processes of ours still showing no environment when the scan gave up
  // waiting for them.
  std::size_t unsettled = 0;
};

Scan scan_processes(std::string_view entry) {
  Scan scan;
  std::vector<pid_t> waiting;
  for (pid_t pid : all_pids()) {
    if (auto facts = read_facts(pid, entry)) {
      if (facts->mark == Mark::unsettled) waiting.push_back(pid);
      scan.facts.emplace(pid, *facts);
    }
  }
  // An exec replaces the memory before it writes the new environment: a
  // marked process read then shows none, for as long as the exec takes on a
  // busy machine. Look again until it shows one.
  const auto until = Clock::now() + kExecWait;
  while (!waiting.empty() && Clock::now() < until) {
    std::this_thread::sleep_for(1ms);
    std::erase_if(waiting, [&](pid_t pid) {
      Facts& seen = scan.facts.at(pid);
      auto now = read_facts(pid, entry);
      if (!now || now->id != seen.id) {
        scan.facts.erase(pid);
        return true;
      }
      // Looks at an empty list whose place is set; one whose place is not
      // yet set is in the middle of an exec and waited for.
      const int looks = now->stat.env_end != 0 ? seen.empty_looks + 1 : 0;
      seen = *now;
      seen.empty_looks = looks;
      if (seen.mark != Mark::unsettled) return true;
      if (looks >= kEmptyEnvironmentLooks) {
        seen.mark = Mark::absent;  // it has none
        return true;
      }
      return false;
    });
  }
  scan.unsettled = waiting.size();
  return scan;
}

std::mutex& book_mutex() {
  static std::mutex m;
  return m;
}

struct ProcessIdHash {
  std::size_t operator()(const ProcessId& p) const {
    return std::hash<std::uint64_t>()((p.start << 22) ^ static_cast<std::uint64_t>(p.pid));
  }
};

// Guarded by book_mutex().
std::unordered_set<ProcessId, ProcessIdHash>& book() {
  static std::unordered_set<ProcessId, ProcessIdHash> booked;
  return booked;
}

// Whether the run started `f`: it, or one of its ancestors as `scan` saw them,
// is the calling process or a booked one. Call with book_mutex() held.
bool started_by_run(const Facts& f, const Scan& scan) {
  const pid_t self = ::getpid();
  const auto& booked = book();
  const Facts* at = &f;
  for (std::size_t steps = 0; steps <= scan.facts.size(); ++steps) {
    if (at->id.pid == self || booked.contains(at->id)) return true;
    const auto parent = scan.facts.find(at->stat.ppid);
    if (parent == scan.facts.end()) return false;
    at = &parent->second;
  }
  return false;
}

// The processes `scan` shows as the run's. `leaders` keeps the leaders
// taken in earlier scans of the same sweep, so that the helpers of a leader
// that has ended meanwhile are still found.
std::vector<ProcessId> select_processes(const Scan& scan, std::unordered_set<pid_t>& leaders) {
  const pid_t self = ::getpid();
  {
    std::lock_guard lock(book_mutex());
    for (const auto& [pid, f] : scan.facts) {
      if (f.ours && f.alive && f.mark == Mark::carried && f.leads() && started_by_run(f, scan)) leaders.insert(pid);
    }
  }
  std::vector<ProcessId> found;
  for (const auto& [pid, f] : scan.facts) {
    if (pid == self || !f.ours || !f.alive) continue;
    if (f.mark == Mark::carried || leaders.contains(f.stat.pgid) || leaders.contains(f.stat.sid)) {
      found.push_back(f.id);
    }
  }
  return found;
}

// A process to end, held by a descriptor (a pidfd) when the system offers
// them, so that a signal never reaches another process that took its id.
struct Target {
  pid_t pid;
  int fd;
};

std::optional<Target> hold(const ProcessId& p) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, p.pid, 0));
  if (fd < 0 && errno != ENOSYS) return std::nullopt;  // gone
  // Looked at again with the process held: the id cannot change hands now.
  const auto now = process_id(p.pid);
  if (!now || *now != p) {
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  return Target{p.pid, fd};
}

void send(const Target& t, int sig) {
  if (t.fd >= 0) ::syscall(SYS_pidfd_send_signal, t.fd, sig, nullptr, 0);
  else ::kill(t.pid, sig);
}

bool ended(const Target& t) {
  if (t.fd < 0) {
    const auto s = read_stat(t.pid);
    return !s || s->state == 'Z' || s->state == 'X';
  }
  pollfd p{t.fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

// Until every target has ended or `until` has passed.
void wait_for_end(const std::vector<Target>& targets, Clock::time_point until) {
  for (;;) {
    if (std::ranges::all_of(targets, ended) || Clock::now() >= until) return;
    std::this_thread::sleep_for(10ms);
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

std::optional<ProcessId> process_id(pid_t pid) {
  const auto stat = read_stat(pid);
  if (!stat) return std::nullopt;
  return ProcessId{pid, stat->start};
}

void book_process(ProcessId p) {
  std::lock_guard lock(book_mutex());
  book().insert(p);
}

void book_leaders_below() {
  const Scan scan = scan_processes({});
  std::unordered_set<pid_t> groups;
  for (const auto& [pid, f] : scan.facts) {
    groups.insert(f.stat.pgid);
    groups.insert(f.stat.sid);
  }
  std::lock_guard lock(book_mutex());
  std::erase_if(book(), [&](const ProcessId& p) {
    const auto seen = scan.facts.find(p.pid);
    const bool same = seen != scan.facts.end() && seen->second.id == p;
    return !same && !groups.contains(p.pid);
  });
  const pid_t self = ::getpid();
  for (const auto& [pid, f] : scan.facts) {
    if (pid == self || !f.ours || !f.alive || !f.leads() || book().contains(f.id)) continue;
    if (!started_by_run(f, scan)) continue;
    book().insert(f.id);
    send_reaper_note(ReaperNote::started, fmt::format("{} {}", f.id.pid, f.id.start));
  }
}

void tell_reaper_started(pid_t pid) {
  if (!reaper_listens()) return;
  if (const auto p = process_id(pid)) send_reaper_note(ReaperNote::started, fmt::format("{} {}", p->pid, p->start));
}

std::vector<pid_t> processes_carrying(std::string_view entry) {
  std::unordered_set<pid_t> leaders;
  std::vector<pid_t> pids;
  for (const ProcessId& p : select_processes(scan_processes(entry), leaders)) pids.push_back(p.pid);
  return pids;
}

void end_processes_carrying(std::string_view entry, std::chrono::milliseconds grace) {
  if (entry.empty()) return;
  std::unordered_set<pid_t> leaders;
  const auto give_up = Clock::now() + grace + kKillWait;
  bool terminated = false;
  // A scan that finds nothing may still have missed a process that a dying
  // one forked while /proc was read; only a second one in a row ends the
  // sweep.
  int empty_scans = 0;
  while (empty_scans < 2 && Clock::now() < give_up) {
    const Scan scan = scan_processes(entry);
    std::vector<Target> targets;
    for (const ProcessId& p : select_processes(scan, leaders)) {
      if (auto t = hold(p)) targets.push_back(*t);
    }
    if (targets.empty()) {
      empty_scans = scan.unsettled == 0 ? empty_scans + 1 : 0;
      continue;
    }
    empty_scans = 0;
    // First SIGTERM, so that a server can remove its sockets and a browser
    // its profile; then SIGKILL, again for anything started meanwhile. The
    // next scan comes only once every target has ended, so whatever one of
    // them forked exists by then and is found.
    const int sig = terminated ? SIGKILL : SIGTERM;
    for (const Target& t : targets) send(t, sig);
    wait_for_end(targets, terminated ? give_up : std::min(Clock::now() + grace, give_up));
    terminated = true;
    for (const Target& t : targets) {
      if (t.fd >= 0) ::close(t.fd);
    }
  }
}

}  // namespace tapeloom

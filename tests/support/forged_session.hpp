// A session whose leader carries a run's mark, forged as a process that
// learnt the mark could, with a member that does not carry it, for tests of
// which processes a sweep takes for the run's.
#pragma once

#include <signal.h>

#include <optional>
#include <string>

#include "core/child_process.hpp"
#include "core/process_sweep.hpp"
#include "support/test_env.hpp"

namespace tapeloom::testing {

class ForgedSession {
 public:
  enum class Leader {
    // Runs as nobody (needs root); the member runs as us.
    other_user,
    // Ours, started by a process that ends at once: it never descends from
    // the test.
    ours_orphaned,
    // Ours, below the test until release_starter().
    ours_below_us,
  };

  // `entry` is the mark, "NAME=value".
  ForgedSession(const std::string& entry, Leader leader) {
    const auto eq = entry.find('=');
    const std::string name = entry.substr(0, eq);
    const std::string leader_command =
        leader == Leader::other_user ? "exec setpriv --reuid=65534 --regid=65534 --clear-groups sleep 300"
                                     : "exec sleep 300";
    const std::string session =
        "setsid sh -c 'env -u " + name + " sleep 300 & echo $!; echo $$; " + leader_command + "' &";
    SpawnOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", leader == Leader::ours_below_us ? session + " read line" : "(" + session + ")"};
    o.env = {{name, entry.substr(eq + 1)}};
    o.in = leader == Leader::ours_below_us ? Stdio::pipe : Stdio::null;
    o.out = Stdio::pipe;
    o.register_for_ctrl_c = false;
    auto starter = spawn(o);
    if (!starter) return;
    const auto member_line = read_line(starter->stdout_fd());
    const auto leader_line = read_line(starter->stdout_fd());
    if (member_line) member_ = process_id(std::stoi(*member_line));
    if (leader_line) leader_ = process_id(std::stoi(*leader_line));
    starter_ = std::move(*starter);
    if (leader != Leader::ours_below_us) release_starter();
    // Both as they stay: the member without the mark, the leader as its user.
    const std::string uid = leader == Leader::other_user ? "65534" : std::to_string(::getuid());
    wait_until([&] {
      return started() && comm(member_->pid) == "sleep" && comm(leader_->pid) == "sleep" &&
             read_file("/proc/" + std::to_string(leader_->pid) + "/status").find("\nUid:\t" + uid + "\t") !=
                 std::string::npos;
    });
  }
  ~ForgedSession() {
    for (const auto& p : {leader_, member_}) {
      if (p && process_id(p->pid) == p) ::kill(p->pid, SIGKILL);
    }
  }
  ForgedSession(const ForgedSession&) = delete;
  ForgedSession& operator=(const ForgedSession&) = delete;

  bool started() const { return leader_ && member_; }
  pid_t leader() const { return leader_ ? leader_->pid : 0; }
  pid_t member() const { return member_ ? member_->pid : 0; }
  bool leader_alive() const { return alive(leader_); }
  bool member_alive() const { return alive(member_); }

  // Ends the process that started the session, which leaves it to init.
  void release_starter() {
    starter_.close_stdin();
    (void)starter_.wait();
  }

 private:
  static std::string comm(pid_t pid) {
    std::string name = read_file("/proc/" + std::to_string(pid) + "/comm");
    if (name.ends_with('\n')) name.pop_back();
    return name;
  }
  static bool alive(const std::optional<ProcessId>& p) {
    return p && process_id(p->pid) == p && process_alive(p->pid);
  }

  Child starter_;
  std::optional<ProcessId> leader_, member_;
};

}  // namespace tapeloom::testing

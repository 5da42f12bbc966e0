// A busy loop on every core for as long as the object lives, for tests that
// must hold on a loaded machine.
#pragma once

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "core/child_process.hpp"

namespace tapeloom::testing {

// `nice` is the loops' niceness: below the recording's priority every core
// stays busy, yet a shared machine's own load does not also keep the X
// capture from starting within its 5 s.
class BusyCores {
 public:
  explicit BusyCores(int nice) {
    for (unsigned i = 0; i < std::max(1u, std::thread::hardware_concurrency()); ++i) {
      SpawnOptions o;
      o.program = "nice";
      o.args = {"-n", std::to_string(nice), "sh", "-c", "while :; do :; done"};
      o.out = Stdio::null;
      o.err = Stdio::null;
      o.register_for_ctrl_c = false;
      if (auto child = spawn(o)) loops_.push_back(std::move(*child));
    }
  }
  ~BusyCores() {
    for (Child& loop : loops_) loop.kill_and_reap();
  }
  BusyCores(const BusyCores&) = delete;
  BusyCores& operator=(const BusyCores&) = delete;

  std::size_t size() const { return loops_.size(); }

 private:
  std::vector<Child> loops_;
};

}  // namespace tapeloom::testing

// Installs Ctrl-C handling, starts the children named by its arguments
// ("sleep"; "stubborn", which ignores SIGTERM; "group", which leads its own
// process group and starts a grandchild in it) and lists the paths named by
// "remove:<path>" for Ctrl-C to remove, prints the children's process ids one
// per line, then waits to be interrupted.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/shutdown.hpp"
#include "core/child_process.hpp"

int main(int argc, char** argv) {
  if (!tapeloom::install_ctrl_c_handler()) return 3;
  std::vector<tapeloom::Child> children;
  for (int i = 1; i < argc; ++i) {
    std::string kind = argv[i];
    if (kind.starts_with("remove:")) {
      tapeloom::remove_on_ctrl_c(kind.substr(7));
      continue;
    }
    tapeloom::SpawnOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", kind == "stubborn" ? "trap '' TERM; while :; do /bin/sleep 1; done"
                    : kind == "group"  ? "/bin/sleep 61 & exec /bin/sleep 60"
                                       : "exec /bin/sleep 60"};
    o.own_process_group = kind == "group";
    o.out = tapeloom::Stdio::null;
    auto c = tapeloom::spawn(o);
    if (!c) return 4;
    std::printf("%d\n", c->pid());
    children.push_back(std::move(*c));
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) ::pause();
}

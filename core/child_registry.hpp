#pragma once
// The process-wide list of child processes that Ctrl-C ends. Every child the
// tool spawns is registered here until it has been reaped. This is the one
// deliberate mutable global of the tool; a mutex guards it.
#include <sys/types.h>

#include <vector>

namespace tapeloom {

void register_child(pid_t pid);
void unregister_child(pid_t pid);
// A snapshot of the registered process ids, in registration order.
std::vector<pid_t> registered_children();

}  // namespace tapeloom

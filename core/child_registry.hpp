#pragma once
// The process-wide list of child processes that Ctrl-C ends. Every child the
// tool spawns is registered here until just before it is reaped: an id leaves
// the list while the ended child is still a zombie, so the id cannot have been
// reused by an unrelated process while it is listed. This is the one
// deliberate mutable global of the tool; a mutex guards it.
#include <sys/types.h>

#include <vector>

namespace tapeloom {

void register_child(pid_t pid);
// Called with the child ended but not yet reaped. Once shutdown has begun it
// never returns: the zombie then keeps its id until the process exits, so the
// id that Ctrl-C is about to signal stays ours.
void unregister_child(pid_t pid);
// A snapshot of the registered process ids, in registration order.
std::vector<pid_t> registered_children();
// For Ctrl-C: returns the registered ids and freezes the list. From then on no
// registered child is reaped (see unregister_child), and a child registered
// later is killed at once, since nobody will end it otherwise.
std::vector<pid_t> begin_child_shutdown();

}  // namespace tapeloom

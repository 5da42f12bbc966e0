#pragma once
// Finding the browser window on the X display: the script runner names the
// browser by its process id, and the window whose _NET_WM_PID carries that id
// is recorded. Every call opens and closes its own X11 connection.
#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "capture/platform/linux/x11_connection.hpp"
#include "core/error.hpp"

namespace tapeloom {

// In root-window pixels: the top-left corner inside the border, and the inside
// size without border. Device pixels; the display scale is not applied.
struct WindowBounds {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

// The best match of a tree walk so far.
struct WindowCandidate {
  xcb_window_t window = 0;
  std::uint64_t area = 0;
};

// `handle` is a process id in decimal text (spaces around it and one leading
// "+" allowed); gives the largest window carrying that id.
Result<xcb_window_t> resolve_window_handle(std::string_view handle);
Result<xcb_window_t> find_window_for_pid(std::uint32_t pid);
// Depth first, children (bottom to top) before the window itself; a window
// that fails a request is skipped with its subtree. On equal areas the window
// reached first stays.
void walk_window_tree(const X11Connection& conn, xcb_window_t window, xcb_atom_t net_wm_pid, std::uint32_t pid,
                      std::optional<WindowCandidate>& best);
Result<WindowBounds> get_window_bounds(xcb_window_t window);
// GDK_SCALE, else QT_SCALE_FACTOR, when it is a finite number above 0; else 1.
double display_scale_factor();

}  // namespace tapeloom

#pragma once
// A private X display for one test, windows drawn on it by the
// x_test_window helper, and a probe of their redirect.
#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/platform/linux/x11_connection.hpp"
#include "core/child_process.hpp"
#include "support/test_env.hpp"

namespace tapeloom::testing {

// Xvfb with DISPLAY pointing at it until scope end.
class XDisplay {
 public:
  explicit XDisplay(const std::string& screen = "1280x800x24", const std::string& extra_args = "")
      : server_(screen, extra_args), env_("DISPLAY", server_.display()) {}
  bool ok() const { return !server_.display().empty(); }
  const std::string& name() const { return server_.display(); }

 private:
  XvfbServer server_;
  ScopedEnv env_;
};

// The x_test_window helper; its windows are ready once the constructor
// returns. Killed at scope end.
class TestWindows {
 public:
  explicit TestWindows(std::vector<std::string> args) {
    SpawnOptions o;
    o.program = (tools_dir() / "x_test_window").string();
    o.args = std::move(args);
    o.out = Stdio::pipe;
    auto child = spawn(o);
    if (!child) {
      ADD_FAILURE() << "cannot start x_test_window: " << child.error().chain();
      return;
    }
    child_ = std::move(*child);
    // One window id a line, then "ready"; the deadline covers them all.
    const auto until = deadline_in();
    while (auto line = read_line(child_.stdout_fd(), until)) {
      if (*line == "ready") {
        ready_ = true;
        return;
      }
      ids_.push_back(static_cast<xcb_window_t>(std::stoul(*line)));
    }
    ADD_FAILURE() << "x_test_window did not get ready";
  }
  bool ready() const { return ready_; }
  xcb_window_t id(std::size_t i = 0) const { return ids_.at(i); }
  const std::vector<xcb_window_t>& ids() const { return ids_; }
  void kill() { child_.kill_and_reap(); }

 private:
  Child child_;
  std::vector<xcb_window_t> ids_;
  bool ready_ = false;
};

// The colour x_test_window gives the pixel (x, y) of an unanimated window
// with cells of `cell` pixels: {blue, green, red}.
inline std::array<std::uint8_t, 3> pattern_bgr(std::uint32_t x, std::uint32_t y, std::uint32_t cell = 16) {
  std::uint32_t cx = x / cell, cy = y / cell;
  return {static_cast<std::uint8_t>((cx + cy) * 23), static_cast<std::uint8_t>(cy * 59),
          static_cast<std::uint8_t>(cx * 37)};
}

// Whether some client has the window redirected: only then does it have an
// off-screen pixmap to name.
inline bool is_redirected(xcb_window_t window) {
  auto conn = X11Connection::connect();
  if (!conn) return false;
  xcb_pixmap_t pixmap = xcb_generate_id(conn->get());
  XcbPtr<xcb_generic_error_t> err(
      xcb_request_check(conn->get(), xcb_composite_name_window_pixmap_checked(conn->get(), window, pixmap)));
  if (err) return false;
  xcb_free_pixmap(conn->get(), pixmap);
  xcb_flush(conn->get());
  return true;
}

}  // namespace tapeloom::testing

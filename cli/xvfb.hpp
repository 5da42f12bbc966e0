#pragma once
// The private X display of a `record` run: when DISPLAY is unset and
// TAPELOOM_XVFB or a CI environment asks for it, an Xvfb server is started on
// the first free display from :99 to :120, DISPLAY and XAUTHORITY point at it
// for the rest of the process, and the guard stops it when the run ends.
//
// The server accepts only clients that present the run's own cookie (kept in
// a private directory), listens on no TCP port and does not reset when its
// last client leaves. A display counts as ours only once our own server has
// reported it ready through -displayfd and a client connecting to it reaches
// that very process and is let in with the cookie; any other display number
// counts as busy.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/child_process.hpp"
#include "core/error.hpp"

namespace tapeloom {

class XvfbGuard {
 public:
  XvfbGuard() = default;
  XvfbGuard(Child server, std::string display, std::filesystem::path auth_dir);
  XvfbGuard(XvfbGuard&& other) noexcept;
  XvfbGuard& operator=(XvfbGuard&&) noexcept;
  ~XvfbGuard();

  bool holds_server() const { return server_.has_value(); }
  pid_t pid() const { return server_ ? server_->pid() : -1; }
  const std::string& display() const { return display_; }  // ":99"; empty without a server
  // The authority file holding the server's cookie; empty without a server.
  std::filesystem::path authority() const { return auth_dir_.empty() ? auth_dir_ : auth_dir_ / "Xauthority"; }
  // Stops the server (SIGKILL, then reaped) and removes its cookie.
  void release();

 private:
  std::optional<Child> server_;
  std::string display_;
  std::filesystem::path auth_dir_;  // created by us; removed on release
};

// Whether TAPELOOM_XVFB is present, valid UTF-8 and equal to `word`
// ignoring ASCII case.
bool env_flag_is(std::string_view word);

// Starts the private display when one is wanted and points DISPLAY and
// XAUTHORITY at it; an empty guard otherwise.
Result<XvfbGuard> ensure_display();

// Starts a private server with `screen` ("1920x1080x24") on the first display
// number that proves to be its own; changes no environment variable, so
// several may start at once from different threads.
Result<XvfbGuard> start_private_display(const std::string& screen);

// The process that an X client of display :`display` reaches on this machine
// (the abstract socket first, then the socket file, as xcb tries them), or
// nullopt when nothing answers there.
std::optional<pid_t> x_server_pid(int display);

}  // namespace tapeloom

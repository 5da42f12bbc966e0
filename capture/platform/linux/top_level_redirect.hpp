#pragma once
// Every top-level window of the X display drawn into a picture of its own
// (Composite's automatic redirect of the root's children, as a compositing
// desktop keeps them) for as long as the object lives. On a display without
// a compositor a window owns only the screen pixels no other window covers:
// what a browser paints under another session's browser is thrown away, and
// a capture that starts then finds the window's picture without it until
// the browser has painted again. Automatic redirects of several clients
// stack, and one a compositor already keeps is left as it is.
#include <utility>

#include "capture/platform/linux/x11_connection.hpp"
#include "core/error.hpp"

namespace tapeloom {

class TopLevelRedirect {
 public:
  // On the display DISPLAY names; windows made later are redirected as they
  // are made.
  static Result<TopLevelRedirect> hold();

 private:
  explicit TopLevelRedirect(X11Connection conn) : conn_(std::move(conn)) {}
  // The server undoes the redirect when this connection closes.
  X11Connection conn_;
};

}  // namespace tapeloom

#pragma once
// One client connection to the X server named by DISPLAY (authorisation from
// XAUTHORITY), closed when the object goes. Shared by the window lookup and
// the capture thread; a connection is used by one thread only.
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/error.hpp"

namespace tapeloom {

// Owns a reply or error that libxcb allocated with malloc.
struct XcbFree {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using XcbPtr = std::unique_ptr<T, XcbFree>;

class X11Connection {
 public:
  // Connects to DISPLAY's server and picks its default screen. The error is
  // the connection failure's own text.
  static Result<X11Connection> connect();

  X11Connection(X11Connection&& other) noexcept;
  X11Connection& operator=(X11Connection&& other) noexcept;
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;
  ~X11Connection();

  xcb_connection_t* get() const { return conn_; }
  const xcb_setup_t* setup() const { return xcb_get_setup(conn_); }
  xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }

  // The text of a broken connection, or empty while it is healthy.
  std::string broken_text() const;
  // A fresh resource id; the library asks the server for a new range
  // (XC-MISC) when the current one is used up.
  Result<std::uint32_t> new_id() const;

 private:
  X11Connection(xcb_connection_t* conn, xcb_screen_t* screen) : conn_(conn), screen_(screen) {}
  xcb_connection_t* conn_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

// "BadWindow (invalid Window parameter) for request 142.1, resource 0x400001".
std::string x11_error_text(const xcb_generic_error_t& e);
// The text of a libxcb connection error code (xcb_connection_has_error).
std::string x11_connection_error_text(int code);

// The error of a failed reply: the X11 error's text, or, when the request
// never got an answer, the broken connection's text.
Error x11_reply_error(const X11Connection& conn, const xcb_generic_error_t* e);

}  // namespace tapeloom

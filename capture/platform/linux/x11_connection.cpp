/*
 * Owns a connection to the X server together with the screen it was opened on, and puts X failures
 * into words. connect() yields an object only once both are known; moves hand the pair on, and the
 * last holder disconnects. Failures have two sources: an error the server sent for one request,
 * and a connection that has broken down. x11_reply_error chooses between the two wordings when a
 * reply is absent.
 */
#include "capture/platform/linux/x11_connection.hpp"

#include <fmt/format.h>

#include <utility>

namespace tapeloom {
namespace {

const char* error_name(std::uint8_t code) {
  switch (code) {
    case 1: return "BadRequest (bad request code)";
    case 2: return "BadValue (integer parameter out of range)";
    case 3: return "BadWindow (invalid Window parameter)";
    case 4: return "BadPixmap (invalid Pixmap parameter)";
    case 5: return "BadAtom (invalid Atom parameter)";
    case 6: return "BadCursor (invalid Cursor parameter)";
    case 7: return "BadFont (invalid Font parameter)";
    case 8: return "BadMatch (invalid parameter attributes)";
    case 9: return "BadDrawable (invalid Pixmap or Window parameter)";
    case 10: return "BadAccess (attempt to access private resource denied)";
    case 11: return "BadAlloc (insufficient resources for operation)";
    case 12: return "BadColor (invalid Colormap parameter)";
    case 13: return "BadGC (invalid GC parameter)";
    case 14: return "BadIDChoice (invalid resource ID chosen for this connection)";
    case 15: return "BadName (named color or font does not exist)";
    case 16: return "BadLength (poly request too large or internal Xlib length error)";
    case 17: return "BadImplementation (server does not implement operation)";
    // Codes above 17 belong to extensions, which get theirs from the server at run time, so the
    // caller prints the number instead.
    default: return nullptr;
  }
}

}  // namespace

Result<X11Connection> X11Connection::connect() {
  int screen_number = 0;
  xcb_connection_t* conn = xcb_connect(nullptr, &screen_number);
  if (int code = xcb_connection_has_error(conn)) {
    // xcb_connect returns an object even when it fails, and that object must still be released.
    xcb_disconnect(conn);
    const char* display = std::getenv("DISPLAY");
    // At this point the general error means the connection never came up, so the "broken" wording
    // of x11_connection_error_text would mislead.
    std::string why = code == XCB_CONN_ERROR ? "the X server cannot be reached or refused the connection"
                                             : x11_connection_error_text(code);
    return fail(fmt::format("{} (DISPLAY={})", why, display ? display : ""));
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  // Stops early when the list runs out: screen 1 on a server with one screen leaves `rem` at 0,
  // which the next check reports.
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(conn);
    return fail(fmt::format("X server has no screen {}", screen_number));
  }
  return X11Connection(conn, it.data);
}

// The screen lies in the connection's setup data, so the two move together. The source is left
// null, which keeps its destructor from closing the connection.
X11Connection::X11Connection(X11Connection&& other) noexcept
    : conn_(std::exchange(other.conn_, nullptr)), screen_(std::exchange(other.screen_, nullptr)) {}

X11Connection& X11Connection::operator=(X11Connection&& other) noexcept {
  // Without this check, assigning an object to itself would close the very connection it is to
  // keep.
  if (this != &other) {
    if (conn_) xcb_disconnect(conn_);
    conn_ = std::exchange(other.conn_, nullptr);
    screen_ = std::exchange(other.screen_, nullptr);
  }
  return *this;
}

X11Connection::~X11Connection() {
  if (conn_) xcb_disconnect(conn_);
}

std::string X11Connection::broken_text() const {
  // An xcb connection that has failed stays failed, so the cause can still be read long after the
  // call that hit it.
  int code = xcb_connection_has_error(conn_);
  return code ? x11_connection_error_text(code) : std::string();
}

Result<std::uint32_t> X11Connection::new_id() const {
  std::uint32_t id = xcb_generate_id(conn_);
  // xcb gives the same value for a dead connection and for exhausted ids; the connection's own
  // state tells them apart.
  if (id == static_cast<std::uint32_t>(-1)) {
    std::string broken = broken_text();
    return fail(broken.empty() ? "X server has no resource ids left for this client" : broken);
  }
  return id;
}

std::string x11_error_text(const xcb_generic_error_t& e) {
  const char* name = error_name(e.error_code);
  std::string what = name ? name : fmt::format("X11 error {}", e.error_code);
  // For a core request the major code alone names it: a tree query on a vanished window reads
  // "BadWindow (invalid Window parameter) for request 15.0" and then the window's id. For an
  // extension the major code names the extension and the minor code its request.
  return fmt::format("{} for request {}.{}, resource 0x{:x}", what, e.major_code, e.minor_code, e.resource_id);
}

std::string x11_connection_error_text(int code) {
  switch (code) {
    case XCB_CONN_ERROR: return "X11 connection broken (socket, pipe or stream error)";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "X11 extension not supported by the server";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "X11 connection closed: out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "X11 request longer than the server accepts";
    case XCB_CONN_CLOSED_PARSE_ERR: return "cannot parse the X11 display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "X11 display names a screen the server does not have";
    case XCB_CONN_CLOSED_FDPASSING_FAILED: return "X11 file descriptor passing failed";
    default: return fmt::format("X11 connection error {}", code);
  }
}

Error x11_reply_error(const X11Connection& conn, const xcb_generic_error_t* e) {
  // The server's own error is the more precise, so it goes first. It is only read here; freeing it
  // stays with the caller.
  if (e) return Error::msg(x11_error_text(*e));
  std::string broken = conn.broken_text();
  return Error::msg(broken.empty() ? "X server sent no reply" : broken);
}

}  // namespace tapeloom

/*
 * Opens a connection of its own, has the server redirect the root's children on it, and hands that
 * connection to the returned object, whose lifetime then bounds the redirect.
 */
#include "capture/platform/linux/top_level_redirect.hpp"

#include <xcb/composite.h>

namespace tapeloom {

Result<TopLevelRedirect> TopLevelRedirect::hold() {
  auto conn = X11Connection::connect();
  if (!conn) return fail(std::move(conn.error()));
  xcb_connection_t* c = conn->get();
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &xcb_composite_id);
  if (!ext || !ext->present) return fail(x11_connection_error_text(XCB_CONN_CLOSED_EXT_NOTSUPPORTED));
  // Composite leaves its requests undefined until the client has agreed on a
  // version.
  XcbPtr<xcb_composite_query_version_reply_t> version(
      xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
  if (!version) return fail(x11_reply_error(*conn, nullptr).context("composite version"));
  auto cookie = xcb_composite_redirect_subwindows_checked(c, conn->root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  // Waits for the server's verdict, so a refusal is returned here instead of turning up later as
  // an event on the connection.
  if (XcbPtr<xcb_generic_error_t> refused{xcb_request_check(c, cookie)}) {
    return fail("composite_redirect_subwindows: " + x11_error_text(*refused));
  }
  return TopLevelRedirect(std::move(*conn));
}

}  // namespace tapeloom

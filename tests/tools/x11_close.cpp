// Test helper: asks an X11 window to close the way a window manager's close
// button does (WM_PROTOCOLS / WM_DELETE_WINDOW client message).
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

static xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  auto* r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(r);
  return a;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: x11_close <window-id>\n");
    return 2;
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  const xcb_window_t win = static_cast<xcb_window_t>(std::strtoul(argv[1], nullptr, 0));
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = win;
  ev.type = atom(c, "WM_PROTOCOLS");
  ev.data.data32[0] = atom(c, "WM_DELETE_WINDOW");
  ev.data.data32[1] = XCB_CURRENT_TIME;
  // Checked, so the server has handled the request before we go: xcb_disconnect
  // does not wait, and a request still unread when the connection closes is dropped.
  const xcb_void_cookie_t sent =
      xcb_send_event_checked(c, 0, win, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
  xcb_generic_error_t* error = xcb_request_check(c, sent);
  const int code = error ? int(error->error_code) : 0;
  std::free(error);
  xcb_disconnect(c);
  if (code) {
    std::fprintf(stderr, "x11_close: X error %d for window %s\n", code, argv[1]);
    return 1;
  }
  return 0;
}

// Prints the wall-clock time (ms since the epoch) at which the X server maps
// the next top-level window: the moment a window appears on screen.
// Prints "ready" once it listens.
#include <time.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>

int main() {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_void_cookie_t ck = xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, &mask);
  if (xcb_generic_error_t* err = xcb_request_check(c, ck)) {
    std::free(err);
    return 1;
  }
  std::printf("ready\n");
  std::fflush(stdout);
  while (xcb_generic_event_t* ev = xcb_wait_for_event(c)) {
    const bool mapped = (ev->response_type & 0x7f) == XCB_MAP_NOTIFY;
    std::free(ev);
    if (!mapped) continue;
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::printf("%.3f\n", double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6);
    std::fflush(stdout);
    break;
  }
  xcb_disconnect(c);
  return 0;
}

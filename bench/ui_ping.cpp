// Measures how long a program's GUI thread is held: sends the window manager's
// _NET_WM_PING to a window back to back and times each answer, which Qt gives
// from its event loop. Runs until standard input closes, then prints one line:
// "pings N longest MS busy MS", busy being the time the answers took beyond a
// millisecond each (the time the event loop did something else).
//   bench_ui_ping WINDOW_ID   (DISPLAY as usual)
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
  const xcb_atom_t a = r ? r->atom : XCB_NONE;
  std::free(r);
  return a;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const xcb_window_t win = xcb_window_t(std::strtoul(argv[1], nullptr, 0));
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  // Qt sends its answer to the root window for structure-notify listeners.
  const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
  const xcb_atom_t protocols = atom(c, "WM_PROTOCOLS"), ping = atom(c, "_NET_WM_PING");
  std::printf("ready\n");
  std::fflush(stdout);
  using Clock = std::chrono::steady_clock;
  long pings = 0;
  double longest = 0, busy = 0;
  for (uint32_t seq = 1;; ++seq) {
    pollfd in{STDIN_FILENO, POLLIN, 0};
    if (poll(&in, 1, 0) > 0) {
      char buf[64];
      if (read(STDIN_FILENO, buf, sizeof buf) <= 0) break;
    }
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = win;
    ev.type = protocols;
    ev.data.data32[0] = ping;
    ev.data.data32[1] = seq;
    ev.data.data32[2] = win;
    const auto t0 = Clock::now();
    xcb_send_event(c, 0, win, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
    xcb_flush(c);
    bool answered = false;
    while (!answered) {
      xcb_generic_event_t* e = xcb_wait_for_event(c);
      if (!e) return 1;
      if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
        answered = m->data.data32[0] == ping && m->data.data32[1] == seq;
      }
      std::free(e);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    ++pings;
    if (ms > longest) longest = ms;
    if (ms > 1) busy += ms - 1;
    usleep(2000);
  }
  std::printf("pings %ld longest %.1f busy %.1f\n", pings, longest, busy);
  xcb_disconnect(c);
  return 0;
}

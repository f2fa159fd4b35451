// Test helper: prints the window that owns an X selection (0 when nobody does), e.g. the
// tray host's "_NET_SYSTEM_TRAY_S0" once it has claimed it.
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: x11_selection_owner <selection>\n");
    return 2;
  }
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return 1;
  auto* name = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(argv[1]), argv[1]), nullptr);
  if (!name) {
    xcb_disconnect(c);
    return 1;
  }
  auto* owner = xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, name->atom), nullptr);
  std::free(name);
  if (!owner) {
    xcb_disconnect(c);
    return 1;
  }
  std::printf("0x%x\n", owner->owner);
  std::free(owner);
  xcb_disconnect(c);
  return 0;
}

/*
 * Gathers what decides whether OpenGL can run on hardware, then judges it. probe_graphics fills
 * the facts from cheap sources first and contacts the X server only if the answer still depends on
 * it. software_only_gl is a pure function of those facts, so it can be used on facts built by
 * hand.
 */
#include "platform/graphics.h"

#include <dirent.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace quorvane_lib::platform {

namespace {

// Unset, empty, "0" and "false" count as off; any other value, such as "1", counts as on.
bool env_set(const char* name) {
  const char* v = std::getenv(name);
  return v && *v && std::strcmp(v, "0") != 0 && std::strcmp(v, "false") != 0;
}

bool software_gallium() {
  const char* v = std::getenv("GALLIUM_DRIVER");
  if (!v) return false;
  return std::strcmp(v, "llvmpipe") == 0 || std::strcmp(v, "softpipe") == 0 || std::strcmp(v, "swrast") == 0;
}

bool any_gpu_device() {
  if (DIR* dir = opendir("/dev/dri")) {
    bool found = false;
    while (dirent* e = readdir(dir)) {
      if (std::strncmp(e->d_name, "renderD", 7) != 0) continue;
      const std::string path = std::string("/dev/dri/") + e->d_name;
      // A node that exists but that this user may not open for reading and writing does not count,
      // and the search goes on.
      if (access(path.c_str(), R_OK | W_OK) == 0) {
        found = true;
        break;
      }
    }
    closedir(dir);
    if (found) return true;
  }
  return access("/dev/nvidiactl", R_OK | W_OK) == 0;
}

bool x_server_renders_directly(const char* display) {
  xcb_connection_t* c = xcb_connect(display, nullptr);
  bool direct = false;
  if (!xcb_connection_has_error(c)) {
    const char* names[] = {"DRI3", "DRI2", "NV-GLX"};
    xcb_query_extension_cookie_t cookies[3];
    // All three requests go out before the first reply is awaited, so they share one round trip.
    for (int i = 0; i < 3; ++i) cookies[i] = xcb_query_extension(c, uint16_t(std::strlen(names[i])), names[i]);
    for (auto& cookie : cookies) {
      xcb_query_extension_reply_t* r = xcb_query_extension_reply(c, cookie, nullptr);
      direct = direct || (r && r->present);
      // The reply is allocated by xcb and belongs to the caller; it may be null, which free
      // accepts.
      std::free(r);
    }
  }
  xcb_disconnect(c);
  return direct;
}

}  // namespace

bool software_only_gl(const GraphicsFacts& f) {
  if (f.software_forced || !f.gpu_device || !f.on_screen) return true;
  // With a usable GPU on screen, X11 without direct rendering gives true, while Wayland gives
  // false because the X result does not matter there.
  return f.x11 && !f.x_direct_rendering;
}

GraphicsFacts probe_graphics() {
  GraphicsFacts f;
  f.software_forced = env_set("LIBGL_ALWAYS_SOFTWARE") || software_gallium();
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  const std::string platform = qpa ? qpa : "";
  f.on_screen =
      !(platform.rfind("offscreen", 0) == 0 || platform.rfind("minimal", 0) == 0 || platform.rfind("vnc", 0) == 0);
  f.x11 = platform.rfind("wayland", 0) != 0;
  f.gpu_device = any_gpu_device();
  // Without a GPU the answer is known: spare the round trip.
  if (f.on_screen && f.x11 && f.gpu_device && !f.software_forced) {
    const char* display = std::getenv("DISPLAY");
    // A missing or empty DISPLAY leaves this false, so an X11 start is then judged software-only.
    f.x_direct_rendering = display && *display && x_server_renders_directly(display);
  }
  return f;
}

}  // namespace quorvane_lib::platform

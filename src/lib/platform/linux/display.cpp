/*
 * Tests whether the window system chosen by QT_QPA_PLATFORM looks reachable, before the toolkit
 * tries it. Wayland is judged by its variable alone, while X is tried with a real connection.
 */
#include "platform/display.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <string>

namespace quorvane_lib::platform {

std::optional<std::string> check_display() {
  const char* qpa = std::getenv("QT_QPA_PLATFORM");
  const std::string platform = qpa ? qpa : "";
  // These are prefix tests, so a value with options after the name, such as "offscreen:x", matches
  // too. No display is needed for them.
  if (platform.rfind("offscreen", 0) == 0 || platform.rfind("minimal", 0) == 0 || platform.rfind("vnc", 0) == 0)
    return std::nullopt;
  if (platform.rfind("wayland", 0) == 0) {
    const char* wd = std::getenv("WAYLAND_DISPLAY");
    if (!wd || !*wd) return std::string("cannot open display: WAYLAND_DISPLAY is not set");
    return std::nullopt;
  }
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) return std::string("cannot open display: DISPLAY is not set");
  xcb_connection_t* c = xcb_connect(display, nullptr);
  const int err = xcb_connection_has_error(c);
  // xcb_connect returns an object even on failure, and it must be released in both cases, after
  // the error is read.
  xcb_disconnect(c);
  if (err) return std::string("cannot open display: ") + display;
  return std::nullopt;
}

}  // namespace quorvane_lib::platform

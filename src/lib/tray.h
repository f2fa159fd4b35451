#pragma once
#include <atomic>
#include <optional>
#include <string>

#include "platform/tray_icon.h"
#include "shell/command.h"

namespace quorvane_lib {

class App;
class ShellWindow;
struct WindowEvent;

// True once the tray icon exists; closing the main window then hides it.
struct TrayState {
  std::atomic<bool> active{false};
};

void start_tray_deferred(App& app);
std::optional<std::string> create_tray(App& app);
void handle_tray_menu_event(App& app, const std::string& id);
void handle_tray_icon_event(App& app, const platform::TrayIconEvent& event);
void on_main_window_event(App& app, ShellWindow& window, const WindowEvent& event);

// "tray.is_active": lets the pages hide the main window only when the tray can bring it back.
void add_tray_commands(CommandTable& table);

}  // namespace quorvane_lib

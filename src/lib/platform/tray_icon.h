#pragma once
#include <QImage>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvane_lib::platform {

struct TrayMenuItem {
  std::string id;    // empty for a separator
  std::string text;
};

enum class TrayClickKind { Click, DoubleClick, Enter, Move, Leave };
enum class TrayButton { Left, Right, Middle };
enum class TrayButtonState { Up, Down };

struct TrayIconEvent {
  TrayClickKind kind;
  TrayButton button;
  TrayButtonState state;
};

struct TrayIconSpec {
  std::string id;
  std::optional<QImage> image;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
  std::function<void(const std::string& menu_id)> on_menu;
  std::function<void(const TrayIconEvent&)> on_icon;
};

// Creates a notification-area icon that lives until the process ends. Must run
// on the event-loop thread. Returns an error text on failure.
std::optional<std::string> create_tray_icon(TrayIconSpec spec);

}  // namespace quorvane_lib::platform

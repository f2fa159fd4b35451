#pragma once
#include <QImage>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorvane_lib::platform {

struct TrayMenuItem {
  std::string id;  // empty for a separator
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

// Tells a click from a double click on the icon's raw mouse events, so that a
// click is reported on its release and only when no second press follows:
// Qt's X11 icon reports its "trigger" on the press, the first press of a double
// click included. The owner runs the wait (wait_ms) and calls expire() after it.
class TrayClickClassifier {
 public:
  enum class Input { Press, Release, DoubleClick };
  explicit TrayClickClassifier(int wait_ms) : wait_ms_(wait_ms) {}

  // Events to report at once. A left release on the icon is held back; then
  // pending() is true until expire() reports it or a double click drops it.
  std::vector<TrayIconEvent> feed(Input input, TrayButton button, bool inside_icon);
  std::optional<TrayIconEvent> expire();
  bool pending() const { return pending_; }
  int wait_ms() const { return wait_ms_; }

 private:
  int wait_ms_;
  bool pending_ = false;
  bool in_double_ = false;  // the release that ends a double click is no click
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

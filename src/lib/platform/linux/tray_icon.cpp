/*
 * Shows a tray icon with a menu and turns mouse activity on it into click and double-click events.
 * Where Qt draws the icon in a widget of its own, an event filter feeds raw mouse events to a
 * classifier, which holds back a finished left click until a timer shows that no second press
 * followed. Without such a widget, Qt's activation signal is translated directly. Both paths end
 * in the same icon callback, while menu choices go to a separate one.
 */
#include "platform/tray_icon.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

namespace quorvane_lib::platform {

// A left press is reported at once, but its release only sets pending_, as a double click may
// follow. Press, release, double-click press, release gives Click Down, nothing, DoubleClick Down,
// DoubleClick Up; a lone click gets its Up from expire().
std::vector<TrayIconEvent> TrayClickClassifier::feed(Input input, TrayButton button, bool inside_icon) {
  if (button != TrayButton::Left) {
    // Other buttons are never held back, so their events map one to one.
    if (input == Input::DoubleClick) return {{TrayClickKind::DoubleClick, button, TrayButtonState::Down}};
    return {{TrayClickKind::Click, button, input == Input::Press ? TrayButtonState::Down : TrayButtonState::Up}};
  }
  switch (input) {
    case Input::Press: return {{TrayClickKind::Click, TrayButton::Left, TrayButtonState::Down}};
    case Input::DoubleClick:
      // The second press: the click held back is part of a double click.
      pending_ = false;
      in_double_ = true;
      return {{TrayClickKind::DoubleClick, TrayButton::Left, TrayButtonState::Down}};
    case Input::Release:
      if (in_double_) {
        in_double_ = false;
        return {{TrayClickKind::DoubleClick, TrayButton::Left, TrayButtonState::Up}};
      }
      // A press that ends away from the icon is no click.
      pending_ = inside_icon;
      return {};
  }
  return {};
}

// Delivers the Up of a held-back click once the wait is over; clearing pending_ keeps it from
// being reported twice.
std::optional<TrayIconEvent> TrayClickClassifier::expire() {
  if (!pending_) return std::nullopt;
  pending_ = false;
  return TrayIconEvent{TrayClickKind::Click, TrayButton::Left, TrayButtonState::Up};
}

namespace {

std::optional<TrayButton> button_of(Qt::MouseButton b) {
  switch (b) {
    case Qt::LeftButton: return TrayButton::Left;
    case Qt::RightButton: return TrayButton::Right;
    case Qt::MiddleButton: return TrayButton::Middle;
    default: return std::nullopt;
  }
}

// Watches the widget that draws the icon and reports its mouse events.
class TrayMouseFilter : public QObject {
 public:
  // The widget is the parent, so the filter and its timer go when it is destroyed.
  TrayMouseFilter(QWidget* icon_widget, std::function<void(const TrayIconEvent&)> cb)
      : QObject(icon_widget),
        widget_(icon_widget),
        cb_(std::move(cb)),
        classifier_(QApplication::doubleClickInterval()) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] {
      if (auto e = classifier_.expire()) report(*e);
    });
    icon_widget->installEventFilter(this);
  }

  bool eventFilter(QObject*, QEvent* e) override {
    TrayClickClassifier::Input input;
    switch (e->type()) {
      case QEvent::MouseButtonPress: input = TrayClickClassifier::Input::Press; break;
      case QEvent::MouseButtonRelease: input = TrayClickClassifier::Input::Release; break;
      case QEvent::MouseButtonDblClick: input = TrayClickClassifier::Input::DoubleClick; break;
      default: return false;
    }
    auto* me = static_cast<QMouseEvent*>(e);
    const auto button = button_of(me->button());
    if (!button) return false;
    // A widget keeps receiving the mouse until the release, so the position can lie outside it: in
    // a 22 by 22 icon, (21, 21) is inside and (22, 5) is not.
    const bool inside = widget_ && widget_->rect().contains(me->position().toPoint());
    for (const auto& out : classifier_.feed(input, *button, inside)) report(out);
    // An event that leaves a click pending restarts the wait; a double click clears it, so the
    // timer must stop.
    if (classifier_.pending()) timer_.start(classifier_.wait_ms());
    else timer_.stop();
    return false;  // Qt still opens the menu on its own
  }

 private:
  void report(const TrayIconEvent& e) {
    if (cb_) cb_(e);
  }

  QPointer<QWidget> widget_;
  std::function<void(const TrayIconEvent&)> cb_;
  TrayClickClassifier classifier_;
  QTimer timer_;
};

// The widget Qt's X11 back-end embeds in the tray; none with other back-ends.
QWidget* icon_widget() {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->inherits("QSystemTrayIconSys")) return w;
  return nullptr;
}

}  // namespace

std::optional<std::string> create_tray_icon(TrayIconSpec spec) {
  if (!QSystemTrayIcon::isSystemTrayAvailable()) return std::string("no system tray host is available on this desktop");
  auto* icon = new QSystemTrayIcon(qApp);
  icon->setObjectName(QString::fromStdString(spec.id));
  if (spec.image) icon->setIcon(QIcon(QPixmap::fromImage(*spec.image)));
  auto* menu = new QMenu();
  for (const auto& item : spec.menu) {
    // An empty id marks a separator; its text is ignored.
    if (item.id.empty()) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(QString::fromStdString(item.text));
    // The callback and id are copied because spec is gone by the time an action fires.
    QObject::connect(action, &QAction::triggered, icon, [cb = spec.on_menu, id = item.id] {
      if (cb) cb(id);
    });
  }
  icon->setContextMenu(menu);
  icon->setToolTip(QString::fromStdString(spec.tooltip));
  icon->show();
  // Looked up after show(), which is what makes the X11 back-end create its widget.
  if (QWidget* w = icon_widget()) {
    new TrayMouseFilter(w, spec.on_icon);
  } else {
    // A tray host that reports whole clicks itself (the desktop bus back-end):
    // its activation is a completed click.
    QObject::connect(icon, &QSystemTrayIcon::activated, icon, [cb = spec.on_icon](QSystemTrayIcon::ActivationReason r) {
      if (!cb) return;
      switch (r) {
        case QSystemTrayIcon::Trigger: cb({TrayClickKind::Click, TrayButton::Left, TrayButtonState::Up}); break;
        case QSystemTrayIcon::DoubleClick:
          cb({TrayClickKind::DoubleClick, TrayButton::Left, TrayButtonState::Up});
          break;
        case QSystemTrayIcon::MiddleClick: cb({TrayClickKind::Click, TrayButton::Middle, TrayButtonState::Up}); break;
        case QSystemTrayIcon::Context: cb({TrayClickKind::Click, TrayButton::Right, TrayButtonState::Up}); break;
        default: break;
      }
    });
  }
  // The icon and its menu are widgets: they must go while the application still exists.
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, [icon, menu] {
    // setContextMenu() takes no ownership, so the menu is deleted separately, after the icon that
    // points to it.
    delete icon;
    delete menu;
  });
  return std::nullopt;
}

}  // namespace quorvane_lib::platform

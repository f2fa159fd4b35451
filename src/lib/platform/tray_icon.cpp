/*
 * Builds a system tray icon and its context menu from a spec, and turns Qt's signals into the
 * caller's callbacks. A chosen menu entry reaches on_menu with its id, and an activation reaches
 * on_icon as a click event. The handlers keep their own copies of the callbacks, because the spec
 * is gone once the function returns.
 */
#include "platform/tray_icon.h"

#include <QApplication>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace quorvane_lib::platform {

std::optional<std::string> create_tray_icon(TrayIconSpec spec) {
  if (!QSystemTrayIcon::isSystemTrayAvailable())
    return std::string("no system tray host is available on this desktop");
  auto* icon = new QSystemTrayIcon(qApp);
  icon->setObjectName(QString::fromStdString(spec.id));
  if (spec.image) icon->setIcon(QIcon(QPixmap::fromImage(*spec.image)));
  auto* menu = new QMenu();
  for (const auto& item : spec.menu) {
    // The text of an item without an id is ignored.
    if (item.id.empty()) {
      menu->addSeparator();
      continue;
    }
    QAction* action = menu->addAction(QString::fromStdString(item.text));
    // With the icon as context object, the connection ends when the icon is deleted.
    QObject::connect(action, &QAction::triggered, icon, [cb = spec.on_menu, id = item.id] {
      if (cb) cb(id);
    });
  }
  icon->setContextMenu(menu);
  icon->setToolTip(QString::fromStdString(spec.tooltip));
  QObject::connect(icon, &QSystemTrayIcon::activated, icon, [cb = spec.on_icon](QSystemTrayIcon::ActivationReason r) {
    if (!cb) return;
    // Qt reports completed clicks only: map them to release events.
    switch (r) {
      case QSystemTrayIcon::Trigger: cb({TrayClickKind::Click, TrayButton::Left, TrayButtonState::Up}); break;
      case QSystemTrayIcon::DoubleClick: cb({TrayClickKind::DoubleClick, TrayButton::Left, TrayButtonState::Up}); break;
      case QSystemTrayIcon::MiddleClick: cb({TrayClickKind::Click, TrayButton::Middle, TrayButtonState::Up}); break;
      case QSystemTrayIcon::Context: cb({TrayClickKind::Click, TrayButton::Right, TrayButtonState::Up}); break;
      default: break;
    }
  });
  icon->show();
  // The icon and its menu are widgets: they must go while the application still exists.
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, [icon, menu] {
    // setContextMenu takes no ownership, so the menu needs its own delete, after the icon that
    // refers to it.
    delete icon;
    delete menu;
  });
  return std::nullopt;
}

}  // namespace quorvane_lib::platform

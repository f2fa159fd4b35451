/*
 * Builds one desktop notification call and sends it over the session bus without waiting for the
 * answer.
 */
#include "platform/notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QVariantMap>

namespace quorvane_lib::platform {

void show_notification(const QString& app_name, const QString& title, const QString& body) {
  QDBusMessage msg = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                    QStringLiteral("/org/freedesktop/Notifications"),
                                                    QStringLiteral("org.freedesktop.Notifications"),
                                                    QStringLiteral("Notify"));
  // D-Bus arguments are typed and positional, hence the explicit casts: 0 replaces no earlier
  // notification, and -1 leaves the display time to the server.
  msg << app_name << uint(0) << QString() << title << body << QStringList() << QVariantMap() << int(-1);
  // Asynchronous, so a slow or absent server never blocks the event loop.
  QDBusConnection::sessionBus().asyncCall(msg);
}

}  // namespace quorvane_lib::platform

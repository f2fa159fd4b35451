#include "platform/notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace quorvane_lib::platform {

namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

QDBusMessage call(const QString& method) { return QDBusMessage::createMethodCall(kService, kPath, kService, method); }

}  // namespace

QString plain_text_for_markup(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (const QChar c : text) {
    if (c == u'&') out += QStringLiteral("&amp;");
    else if (c == u'<') out += QStringLiteral("&lt;");
    else if (c == u'>') out += QStringLiteral("&gt;");
    else out += c;
  }
  return out;
}

void show_notification(const QString& app_name, const QString& title, const QString& body) {
  // A server with body markup would read "<" and "&" in a caller's name as
  // markup; ask first, so the text shows as it was given on every server.
  // Asynchronous, so a slow or absent server never blocks the event loop.
  auto* watcher =
      new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call(QStringLiteral("GetCapabilities"))));
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [app_name, title, body](QDBusPendingCallWatcher* w) {
                     w->deleteLater();
                     const QDBusPendingReply<QStringList> caps = *w;
                     const bool markup = !caps.isError() && caps.value().contains(QStringLiteral("body-markup"));
                     QDBusMessage msg = call(QStringLiteral("Notify"));
                     msg << app_name << uint(0) << QString() << title << (markup ? plain_text_for_markup(body) : body)
                         << QStringList() << QVariantMap() << int(-1);
                     QDBusConnection::sessionBus().asyncCall(msg);
                   });
}

}  // namespace quorvane_lib::platform

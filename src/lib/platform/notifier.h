#pragma once
#include <QString>

namespace quorvane_lib::platform {
// Shows a desktop notification through the session's notification server
// (org.freedesktop.Notifications). Fire and forget: a missing server is ignored.
void show_notification(const QString& app_name, const QString& title, const QString& body);
}

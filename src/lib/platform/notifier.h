#pragma once
#include <QString>

namespace quorvane_lib::platform {
// Shows a desktop notification through the session's notification server
// (org.freedesktop.Notifications). Fire and forget: a missing server is ignored.
// The body always shows as plain text, also on servers that read markup.
void show_notification(const QString& app_name, const QString& title, const QString& body);

// The text with "&", "<" and ">" written as entities, for a body the server reads as markup.
QString plain_text_for_markup(const QString& text);
}  // namespace quorvane_lib::platform

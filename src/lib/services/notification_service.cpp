/*
 * Sends desktop notifications from two sources, the web engine's notification presenter and the
 * notification commands, to platform::show_notification under one application name.
 */
#include "services/notification_service.h"

#include <QWebEngineNotification>
#include <QWebEngineProfile>

#include "platform/notifier.h"
#include "shell/app.h"

namespace quorvane_lib {

void NotificationService::notify(const std::string& title, const std::string& body) {
  platform::show_notification(QStringLiteral("Quorvane"), QString::fromStdString(title), QString::fromStdString(body));
}

bool NotificationService::init(App& app) {
  // The presenter owns the notification it receives, which lives until the lambda returns.
  // n->show() tells the page that it was displayed.
  app.profile()->setNotificationPresenter([](std::unique_ptr<QWebEngineNotification> n) {
    platform::show_notification(QStringLiteral("Quorvane"), n->title(), n->message());
    n->show();
  });
  return true;
}

void NotificationService::add_commands(CommandTable& t) {
  t.add("notification.is_permission_granted", [](App&, const CommandRequest&) { return nlohmann::json(true); });
  t.add("notification.request_permission", [](App&, const CommandRequest&) { return nlohmann::json("granted"); });
  t.add("notification.notify", [](App&, const CommandRequest& req) {
    const std::string title = string_arg(req, "title");
    std::string body;
    // The body is optional: when absent or not a string it stays empty and the notification is
    // still shown.
    if (auto it = req.args.find("body"); it != req.args.end() && it->is_string()) body = it->get<std::string>();
    notify(title, body);
    return nlohmann::json(nullptr);
  });
}

}  // namespace quorvane_lib

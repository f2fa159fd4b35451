/*
 * Fills the command table with handlers that are registered by name and answer in JSON, with null
 * where there is nothing to tell. Handlers that report a failure do so by throwing CommandError
 * with the text to show. The window, call-debug log, updater and notification rows are defined
 * here; the tray and attendance-window rows are added to the same table by their own functions.
 */
#include "commands.h"

#include <QDesktopServices>
#include <QUrl>

#include "attendance_window.h"
#include "base/log.h"
#include "call_debug_log.h"
#include "services/notification_service.h"
#include "shell/app.h"
#include "shell/window.h"
#include "tray.h"

namespace quorvane_lib {

namespace {

using json = nlohmann::json;

}  // namespace

void add_application_commands(CommandTable& t) {
  t.add("app_version", [](App& app, const CommandRequest&) { return json(app.context().version); });
  t.add("show_window", [](App& app, const CommandRequest&) {
    // Without a main window the command does nothing and still answers null, not an error; hiding
    // and minimizing behave the same way.
    if (ShellWindow* w = app.window(kMainWindowLabel)) {
      w->show_window();
      w->focus_window();
    }
    return json(nullptr);
  });
  t.add("hide_window", [](App& app, const CommandRequest&) {
    if (ShellWindow* w = app.window(kMainWindowLabel)) w->hide();
    return json(nullptr);
  });
  t.add("minimize_window", [](App& app, const CommandRequest&) {
    if (ShellWindow* w = app.window(kMainWindowLabel)) w->showMinimized();
    return json(nullptr);
  });
  t.add("append_call_debug", [](App&, const CommandRequest& req) {
    if (auto err = append_call_debug_line(string_arg(req, "line"))) throw CommandError(*err);
    return json(nullptr);
  });
  t.add("call_debug_log_path", [](App&, const CommandRequest&) {
    // Bytes that are not UTF-8 become U+FFFD on the way through QString.
    return json(QString::fromStdString(call_debug_log_path().string()).toStdString());
  });
  t.add("open_call_debug_log", [](App&, const CommandRequest&) {
    // Creating the file first gives the desktop something to open even before any line was logged.
    if (auto err = ensure_call_debug_log()) throw CommandError(*err);
    const auto path = call_debug_log_path();
    log_startup("A abrir log: " + log_text(path.string()));
    // The desktop's default handler, started without any shell or interpreter.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path.string()))))
      throw CommandError("não foi possível abrir " + path.string());
    return json(nullptr);
  });
  t.add("updater_manifest_url", [](App& app, const CommandRequest&) {
    ManifestUrl m = updater_manifest_url(app.context().plugins);
    if (!m.error.empty()) throw CommandError(m.error);
    return json(m.url);
  });
  t.add("notify_incoming_call", [](App&, const CommandRequest& req) {
    const std::string name = string_arg(req, "callerName");
    const std::string number = string_arg(req, "callerNumber");
    // Name "Reception" and number "200" give "Reception (200)"; without a name the body is just
    // "200".
    const std::string body = name.empty() ? number : name + " (" + number + ")";
    NotificationService::notify("Chamada recebida — Quorvane", body);
    return json(nullptr);
  });
  add_tray_commands(t);
  add_attendance_window_commands(t);
}

ManifestUrl updater_manifest_url(const nlohmann::ordered_json& plugins) {
  // find() also returns end() when `plugins` is not an object, so a null section gets this first
  // error.
  auto it = plugins.find("updater");
  if (it == plugins.end()) return {"", "Plugin updater não configurado."};
  // The order matters: operator[] on a const object requires the key to exist, so contains() has
  // to come before it.
  if (!it->is_object() || !it->contains("endpoints") || !(*it)["endpoints"].is_array())
    return {"", "Campo plugins.updater.endpoints ausente."};
  const auto& endpoints = (*it)["endpoints"];
  // Only the first endpoint counts: a bad first entry is an error even if a usable one follows.
  // The string check precedes get(), which would throw on another type.
  if (endpoints.empty() || !endpoints[0].is_string() || endpoints[0].get<std::string>().empty())
    return {"", "Nenhum endpoint de updater configurado."};
  return {endpoints[0].get<std::string>(), ""};
}

}  // namespace quorvane_lib

#include "commands.h"

#include <QDesktopServices>
#include <QUrl>
#include <functional>
#include <map>

#include "call_debug_log.h"
#include "log.h"
#include "services/notification_service.h"
#include "shell/app.h"
#include "shell/window.h"

namespace quorvane_lib {

namespace {

using json = nlohmann::json;

// Thrown by a command body to answer an error text.
struct CommandError {
  std::string text;
};

using Inline = std::function<json(App&, const CommandRequest&)>;

const std::map<std::string, Inline, std::less<>>& inline_commands() {
  static const std::map<std::string, Inline, std::less<>> table = {
      {"app_version", [](App& app, const CommandRequest&) { return json(app.context().version); }},
      {"show_window",
       [](App& app, const CommandRequest&) {
         if (ShellWindow* w = app.window("main")) {
           w->show_window();
           w->focus_window();
         }
         return json(nullptr);
       }},
      {"hide_window",
       [](App& app, const CommandRequest&) {
         if (ShellWindow* w = app.window("main")) w->hide();
         return json(nullptr);
       }},
      {"minimize_window",
       [](App& app, const CommandRequest&) {
         if (ShellWindow* w = app.window("main")) w->showMinimized();
         return json(nullptr);
       }},
      {"append_call_debug",
       [](App&, const CommandRequest& req) {
         if (auto err = append_call_debug_line(string_arg(req, "line"))) throw CommandError{*err};
         return json(nullptr);
       }},
      {"call_debug_log_path",
       [](App&, const CommandRequest&) {
         // Bytes that are not UTF-8 become U+FFFD on the way through QString.
         return json(QString::fromStdString(call_debug_log_path().string()).toStdString());
       }},
      {"open_call_debug_log",
       [](App&, const CommandRequest&) {
         if (auto err = ensure_call_debug_log()) throw CommandError{*err};
         const auto path = call_debug_log_path();
         log_startup("A abrir log: " + log_text(path.string()));
         // The desktop's default handler, started without any shell or interpreter.
         if (!QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path.string()))))
           throw CommandError{"não foi possível abrir " + path.string()};
         return json(nullptr);
       }},
      {"updater_manifest_url",
       [](App& app, const CommandRequest&) {
         ManifestUrl m = updater_manifest_url(app.context().plugins);
         if (!m.error.empty()) throw CommandError{m.error};
         return json(m.url);
       }},
      {"notify_incoming_call",
       [](App&, const CommandRequest& req) {
         const std::string name = string_arg(req, "callerName");
         const std::string number = string_arg(req, "callerNumber");
         const std::string body = name.empty() ? number : name + " (" + number + ")";
         NotificationService::notify("Chamada recebida — Quorvane", body);
         return json(nullptr);
       }},
  };
  return table;
}

}  // namespace

ManifestUrl updater_manifest_url(const nlohmann::ordered_json& plugins) {
  auto it = plugins.find("updater");
  if (it == plugins.end()) return {"", "Plugin updater não configurado."};
  if (!it->is_object() || !it->contains("endpoints") || !(*it)["endpoints"].is_array())
    return {"", "Campo plugins.updater.endpoints ausente."};
  const auto& endpoints = (*it)["endpoints"];
  if (endpoints.empty() || !endpoints[0].is_string() || endpoints[0].get<std::string>().empty())
    return {"", "Nenhum endpoint de updater configurado."};
  return {endpoints[0].get<std::string>(), ""};
}

bool app_invoke_handler(App& app, const CommandRequest& req, Responder respond) {
  const auto& table = inline_commands();
  if (auto it = table.find(req.command); it != table.end()) {
    try {
      respond(true, it->second(app, req));
    } catch (const CommandError& e) {
      respond(false, e.text);
    }
    return true;
  }
  return false;
}

}  // namespace quorvane_lib

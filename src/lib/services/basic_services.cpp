#include "services/basic_services.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include "base/log.h"
#include "platform/process_start.h"
#include "shell/app.h"

namespace quorvane_lib {

std::atomic<bool> ProcessService::restart_requested{false};
QString ProcessService::restart_program;

void OpenService::add_commands(CommandTable& t) {
  t.add("open.open", [](App&, const CommandRequest& req) {
    const QString target = QString::fromStdString(string_arg(req, "path"));
    QUrl url;
    if (QFileInfo(target).isAbsolute()) url = QUrl::fromLocalFile(target);
    else url = QUrl(target, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || !(scheme == "https" || scheme == "http" || scheme == "mailto" || scheme == "file"))
      throw CommandError("endereço não suportado: " + target.toStdString());
    if (!QDesktopServices::openUrl(url)) throw CommandError("não foi possível abrir: " + target.toStdString());
    return nlohmann::json(nullptr);
  });
}

bool ProcessService::is_start_link(const QString& arg) {
  return arg.startsWith(QStringLiteral("quorvane:"), Qt::CaseInsensitive);
}

void ProcessService::add_commands(CommandTable& t) {
  // The answer goes out before the exit is asked for.
  t.add_async("process.exit", [](App& app, const CommandRequest& req, Responder r) {
    int code = 0;
    if (auto c = req.args.find("code"); c != req.args.end() && c->is_number_integer()) code = c->get<int>();
    r(true, nullptr);
    app.exit(code);
  });
  t.add_async("process.restart", [](App& app, const CommandRequest&, Responder r) {
    // The new program starts only once this one has ended: what would keep it from starting is
    // found now, while this one can still stay and say so.
    if (auto why = platform::program_unstartable(QFile::encodeName(restart_program).toStdString())) {
      const std::string text = "o programa " + restart_program.toStdString() + " não pode ser iniciado: " + *why;
      log_startup("Falha ao reiniciar: " + log_text(text));
      r(false, text);
      return;
    }
    restart_requested = true;
    r(true, nullptr);
    app.exit(0);
  });
}

bool ProcessService::init(App&) {
  // Read while the file is surely there: an update may replace it before the restart.
  restart_program = QCoreApplication::applicationFilePath();
  return true;
}

std::optional<std::string> DeepLinkService::start_link(const QStringList& args,
                                                       const std::vector<std::string>& schemes) {
  if (args.size() != 2) return std::nullopt;  // the program's own path, then exactly one argument
  const QUrl url(args[1], QUrl::StrictMode);
  if (!url.isValid()) return std::nullopt;
  for (const auto& s : schemes)
    if (url.scheme().toStdString() == s) return args[1].toStdString();
  return std::nullopt;
}

bool DeepLinkService::init(App& app) {
  std::vector<std::string> schemes;
  const auto& plugins = app.context().plugins;
  if (auto dl = plugins.find("deep-link"); dl != plugins.end()) {
    const auto& s = (*dl)["desktop"]["schemes"];
    for (const auto& v : s)
      if (v.is_string()) schemes.push_back(v.get<std::string>());
  }
  current_ = start_link(QCoreApplication::arguments(), schemes);
  if (current_) {
    // Pages that listen early also hear it; later ones read it with get_current.
    const std::string link = *current_;
    app.post([&app, link] { app.emit_event(kNewUrlEvent, nlohmann::json::array({link})); });
  }
  return true;
}

void DeepLinkService::add_commands(CommandTable& t) {
  t.add("deep_link.get_current", [this](App&, const CommandRequest&) {
    return current_ ? nlohmann::json::array({*current_}) : nlohmann::json(nullptr);
  });
}

}  // namespace quorvane_lib

/*
 * Prepares the running program: starts the local server, limits and shows the main window, then
 * starts the tray on a background thread. setup finds the main window by its label, so that window
 * has to be created first; if it is absent, this is logged and startup goes on. A second launch
 * brings the existing window forward.
 */
#include "setup.h"

#include "base/background.h"
#include "base/log.h"
#include "local_endpoint.h"
#include "shell/app.h"
#include "shell/window.h"
#include "tray.h"

namespace quorvane_lib {

namespace {
Background& background_of(App& app) {
  if (!app.state<Background>()) app.manage(std::make_shared<Background>());
  return *app.state<Background>();
}
}  // namespace

void setup(App& app) {
  log_startup("setup() iniciado");
  spawn_ws_local_server(app);
  log_startup("Plugin updater registado.");

  if (ShellWindow* main = app.window(kMainWindowLabel)) {
    main->set_min_logical(360, 580);
    main->set_max_logical(440, 780);
    log_startup("Janela main: limites 360–440 × 580–780 (default 400×720 no 1.º arranque)");
    main->setWindowTitle(QString::fromStdString("Quorvane v" + app.context().version));
    main->show_window();
    main->focus_window();
    log_startup("Janela principal mostrada.");
  } else {
    log_startup("ERRO: janela main não encontrada.");
  }

  try {
    // The thread works on a reference to app, so app must outlive it. A thread that cannot be
    // started ends setup with an exception.
    background_of(app).spawn("tray thread", [&app] { start_tray_deferred(app); });
  } catch (const std::system_error& e) {
    throw std::runtime_error(std::string("failed to spawn thread: ") + e.what());
  }
  log_startup("setup() concluído.");
}

void focus_main_window(App& app) {
  if (ShellWindow* w = app.window(kMainWindowLabel)) {
    w->show_window();
    w->focus_window();
  }
}

void handle_second_instance(App& app, const QStringList&, const QString&) {
  log_startup("Segunda instância detectada — a focar janela existente.");
  focus_main_window(app);
}

}  // namespace quorvane_lib

#include "run.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QLoggingCategory>
#include <QPixmap>
#include <QPointer>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "attendance_window.h"
#include "base/background.h"
#include "base/log.h"
#include "base/panic.h"
#include "browser_args.h"
#include "commands.h"
#include "platform/display.h"
#include "platform/end_signals.h"
#include "platform/graphics.h"
#include "platform/private_file.h"
#include "platform/process_start.h"
#include "platform/single_instance.h"
#include "services/basic_services.h"
#include "services/registry.h"
#include "setup.h"
#include "shell/app.h"
#include "shell/app_context.h"
#include "shell/scheme.h"
#include "tray.h"

namespace quorvane_lib {

namespace {

// Long enough for a running instance whose event loop is busy (a page loading on a loaded machine).
constexpr int kHandOverTimeoutMs = 10000;

struct ConfigJob {
  EmbeddedAssetSet assets;
  std::unique_ptr<AppContext> result;
  bool failed = false;
};

// Support switch (forced_failure): "config" and "main" fail those parts on purpose, to check
// what a user's machine does with a fatal error.
[[noreturn]] void throw_forced_failure() { throw std::runtime_error("forced failure (QUORVANE_DIAG_FORCE_PANIC)"); }
// An error escaping here reaches the terminate handler, like any uncaught one.
void fail_uncaught() noexcept { throw_forced_failure(); }

void build_config(ConfigJob* job) {
  try {
    if (forced_failure("config")) throw_forced_failure();
    job->result = std::make_unique<AppContext>(build_app_context(job->assets));
  } catch (...) {
    log_panic(describe_exception(std::current_exception(), "configuration thread"));
    job->failed = true;
  }
}

// The configuration is built on a thread with an 8 MiB stack; the main thread waits.
std::unique_ptr<AppContext> build_context_on_big_stack() {
  ConfigJob job{embedded_asset_set(), nullptr, false};
  if (auto error = platform::run_with_stack(8 * 1024 * 1024, [&job] { build_config(&job); })) {
    log_panic("unable to create thread with 8MiB stack: " + *error);
    std::_Exit(kPanicExitCode);
  }
  if (job.failed || !job.result) {
    std::fprintf(stderr, "a configuração da aplicação falhou durante a sua criação\n");
    std::_Exit(kPanicExitCode);
  }
  return std::move(job.result);
}

// Where OpenGL could only be software, the web view's GL compositing costs
// memory and start time for nothing: Qt Quick draws with its software backend
// and Chromium runs without a GPU process, in its low-memory mode and with V8's
// lite mode. With a real GPU the hardware path stays. A user's own choice of
// backend, GL integration or switches wins.
bool choose_rendering() {
  if (!platform::software_only_gl(platform::probe_graphics())) return false;
  if (!std::getenv("QT_QUICK_BACKEND")) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
  // Nor load the X server's GL (llvmpipe and LLVM alone are tens of MiB).
  setenv("QT_XCB_GL_INTEGRATION", "none", 0);
  add_web_engine_switches(kSoftwareRenderingSwitches);
  return true;
}

[[noreturn]] void fail_start(const std::string& error) {
  log_startup("Falha fatal ao iniciar: " + log_text(error));
  std::fprintf(stderr, "Erro ao iniciar Quorvane: %s\n", error.c_str());
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace

int run(int argc, char** argv) {
  if (!apply_browser_arguments()) {
    log_panic("failed to set " + std::string(kBrowserArgsVar) + ": " + std::strerror(errno));
    return kPanicExitCode;
  }
  if (!add_web_engine_switches(kAudioServiceSwitches)) {
    log_panic(std::string("failed to set QTWEBENGINE_CHROMIUM_FLAGS: ") + std::strerror(errno));
    return kPanicExitCode;
  }
  install_panic_handler();
  log_startup("Quorvane a arrancar...");

  auto tray_state = std::make_shared<TrayState>();
  auto background = std::make_shared<Background>();
  std::unique_ptr<AppContext> context = build_context_on_big_stack();

  // The instance key is settled before anything of the shell or the web engine
  // exists: a second start hands over and ends here, cheaply.
  auto instance = std::make_unique<platform::SingleInstance>(context->identifier);
  switch (instance->elect()) {
    case platform::SingleInstance::Election::Failed: fail_start(instance->error());
    case platform::SingleInstance::Election::Running: {
      std::vector<std::string> args;
      for (int i = 0; i < argc; ++i) args.push_back(QString::fromLocal8Bit(argv[i]).toStdString());
      if (instance->hand_over(args, QDir::currentPath().toStdString(), kHandOverTimeoutMs)) return 0;
      log_startup("Não foi possível passar o arranque à instância em execução: " + log_text(instance->error()));
      return 1;
    }
    case platform::SingleInstance::Election::First: break;
  }

  int code = 0;
  QString program;
  QStringList restart_args;
  {
    if (auto error = platform::check_display()) fail_start(*error);
    const bool software_rendering = choose_rendering();
    register_app_scheme();
    // The web engine prints its whole configuration at info level on every start.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false\nqt.webenginecontext.debug=false"));
    // The web engine shares GL contexts with Qt; without GL there is nothing to share.
    if (!software_rendering) QApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication qt_app(argc, argv);
    qt_app.setApplicationName(QString::fromStdString(context->product_name));
    qt_app.setApplicationVersion(QString::fromStdString(context->version));
    qt_app.setOrganizationDomain(QStringLiteral("ombrisel.com.br"));
    if (!context->default_icon_rgba.empty())
      qt_app.setWindowIcon(
          QIcon(QPixmap::fromImage(QImage(context->default_icon_rgba.data(), int(context->default_icon_width),
                                          int(context->default_icon_height), QImage::Format_RGBA8888)
                                       .copy())));

    std::unique_ptr<App> app;
    try {
      app = std::make_unique<App>(std::move(*context));
      register_services(*app, handle_second_instance, std::move(instance));
      app->manage(tray_state);
      app->manage(background);
      app->set_setup(setup);
      app->set_window_event_handler(on_main_window_event);
      // The application's features add their rows to the one command table.
      add_application_commands(app->commands());
      start_attendance_window(*app);
      if (!app->start_services()) return 0;
    } catch (const std::exception& e) {
      fail_start(e.what());
    }

    app->post([&app] {
      try {
        app->create_configured_windows_and_setup();
      } catch (...) {
        log_panic(describe_exception(std::current_exception(), "main thread during setup"));
        std::_Exit(kPanicExitCode);
      }
      // Asked from outside to end (a desktop session's log-out), the program ends as "Sair" ends
      // it: the pages say goodbye and what they stored is written. Taken only now: the web
      // engine puts these signals back to their defaults as it starts.
      if (auto error = platform::take_end_signals([target = QPointer<App>(app.get())](const char* name) {
            log_startup(std::string("Sinal ") + name + " recebido; a terminar.");
            if (target) target->exit(0);
          }))
        log_startup("Os sinais de fim terminam o programa de imediato: " + log_text(*error));
      if (forced_failure("main")) app->post([] { fail_uncaught(); });
    });
    code = qt_app.exec();
    // Threads that use the application end before it does.
    background->stop();
    app.reset();
    restart_args = QCoreApplication::arguments();
    program = ProcessService::restart_program;
  }
  if (ProcessService::restart_requested) {
    // Only now, with the web engine, the local endpoint, the debugging port and
    // the instance key all released, may the new process start and take them.
    restart_args.removeFirst();
    // A start-up link was for the first start only (an auto-login token is spent by now).
    restart_args.removeIf([](const QString& arg) { return ProcessService::is_start_link(arg); });
    std::vector<std::string> args;
    for (const QString& arg : restart_args) args.push_back(arg.toLocal8Bit().toStdString());
    if (auto error = platform::start_detached(QFile::encodeName(program).toStdString(), args,
                                              QFile::encodeName(QDir::currentPath()).toStdString()))
      log_startup("Falha ao reiniciar: " + log_text(program.toStdString()) + ": " + log_text(*error));
  }
  if (!wait_for_pooled_tasks(0)) {
    // A pooled task outran the time the end gives it: the process ends now, with the code asked
    // for, and without the static destructors the task may still be using.
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

}  // namespace quorvane_lib

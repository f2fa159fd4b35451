/*
 * Puts an icon in the system tray and ties the main window's closing to it. start_tray_deferred
 * waits, then has create_tray build the icon on the event loop, and only on success sets
 * TrayState::active. From then on closing the main window hides it instead, and a click or the
 * menu brings it back. The flag is atomic because the waiting thread writes it while other code
 * reads it.
 */
#include "tray.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "base/background.h"
#include "base/log.h"
#include "base/panic.h"
#include "shell/app.h"
#include "shell/window.h"

namespace quorvane_lib {

void start_tray_deferred(App& app) {
  // Cut short only when the application ends meanwhile.
  if (Background* bg = app.state<Background>()) {
    if (!bg->sleep_for(std::chrono::seconds(2))) return;
  } else {
    std::this_thread::sleep_for(std::chrono::seconds(2));
  }
  log_startup("A iniciar bandeja do sistema (adiado)...");
  if (forced_failure("tray")) throw std::runtime_error("forced failure (QUORVANE_DIAG_FORCE_PANIC)");
  if (auto error = create_tray(app)) {
    // An ending application also makes create_tray return an error, which is no tray failure and
    // is not logged as one.
    if (Background* bg = app.state<Background>(); bg && bg->stopping()) return;
    log_startup("Bandeja indisponível: " + log_text(*error));
    return;
  }
  if (auto* state = app.state<TrayState>()) {
    // Set only after the icon exists: on_main_window_event hides the window on this flag, and
    // without an icon the user could not get it back.
    state->active.exchange(true, std::memory_order_seq_cst);
    log_startup("Bandeja do sistema activa.");
  }
}

std::optional<std::string> create_tray(App& app) {
  if (auto* state = app.state<TrayState>(); state && state->active.load()) {
    log_startup("Bandeja já activa — ignorar segunda criação.");
    return std::nullopt;
  }
  platform::TrayIconSpec spec;
  spec.id = "quorvane-tray";
  const auto& ctx = app.context();
  // Four bytes per pixel: a 32 by 32 icon needs exactly 4096. On any other size the image stays
  // null, since QImage would read past the data. QImage only borrows the bytes it is given, hence
  // the copy.
  if (ctx.default_icon_rgba.size() == size_t(ctx.default_icon_width) * ctx.default_icon_height * 4 &&
      !ctx.default_icon_rgba.empty()) {
    spec.image = QImage(ctx.default_icon_rgba.data(), int(ctx.default_icon_width), int(ctx.default_icon_height),
                        QImage::Format_RGBA8888)
                     .copy();
  }
  spec.menu = {{"open", "Abrir Quorvane"}, {"", ""}, {"quit", "Sair"}};
  spec.tooltip = "Quorvane — Softphone Tramondi";
  spec.on_menu = [&app](const std::string& id) { handle_tray_menu_event(app, id); };
  spec.on_icon = [&app](const platform::TrayIconEvent& e) { handle_tray_icon_event(app, e); };
  // The icon is made on the event loop; what it runs on owns its data, since an
  // application that ends meanwhile abandons the call.
  auto result = std::make_shared<std::optional<std::string>>();
  // Moving the spec out empties it, so the job can run only once.
  auto job = [result, spec = std::make_shared<platform::TrayIconSpec>(std::move(spec))] {
    *result = platform::create_tray_icon(std::move(*spec));
  };
  if (Background* bg = app.state<Background>()) {
    if (!bg->run_on_loop([&app](std::function<void()> fn) { app.post(std::move(fn)); }, job))
      return std::string("a aplicação está a terminar");
  } else {
    app.run_on_loop(job);
  }
  return *result;
}

void handle_tray_menu_event(App& app, const std::string& id) {
  if (id == "open") {
    if (ShellWindow* w = app.window(kMainWindowLabel)) {
      w->show_window();
      w->focus_window();
    }
  } else if (id == "quit") {
    app.exit(0);
  }
}

void handle_tray_icon_event(App& app, const platform::TrayIconEvent& e) {
  // A click acts on the left button's release alone, so press and release do not count twice.
  if (e.kind != platform::TrayClickKind::Click || e.button != platform::TrayButton::Left ||
      e.state != platform::TrayButtonState::Up)
    return;
  ShellWindow* w = app.window(kMainWindowLabel);
  if (!w) return;
  if (!w->isVisible()) w->show_window();
  w->focus_window();
}

void on_main_window_event(App& app, ShellWindow& window, const WindowEvent& event) {
  if (window.label() != kMainWindowLabel) return;
  switch (event.kind) {
    case WindowEventKind::Destroyed: log_startup("Janela destruída."); break;
    case WindowEventKind::CloseRequested: {
      auto* state = app.state<TrayState>();
      if (!state || !state->active.load()) {
        log_startup("Fechar main → sair (bandeja inactiva).");
        break;
      }
      log_startup("Fechar main → minimizar para bandeja.");
      window.hide();
      // Tells closeEvent to ignore the close, so the hidden window and its page live on.
      if (event.prevent_close) *event.prevent_close = true;
      break;
    }
    default: break;
  }
}

void add_tray_commands(CommandTable& t) {
  t.add("tray.is_active", [](App& app, const CommandRequest&) {
    auto* state = app.state<TrayState>();
    return nlohmann::json(state && state->active.load());
  });
}

}  // namespace quorvane_lib

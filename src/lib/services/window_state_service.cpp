/*
 * Saves the geometry of remembered windows to a JSON file and applies it to them again. init loads
 * the file into state_, an object keyed by window label; window_created applies an entry, while
 * window_closing and before_exit write fresh ones. init has to run before windows are created, or
 * restore finds no entry for them.
 */
#include "services/window_state_service.h"

#include <QGuiApplication>
#include <QScreen>
#include <fstream>

#include "base/log.h"
#include "platform/atomic_file.h"
#include "shell/app.h"
#include "shell/window.h"

namespace quorvane_lib {

using json = nlohmann::json;

std::filesystem::path WindowStateService::file() const { return app_data_dir() / kFileName; }

bool WindowStateService::init(App&) {
  std::ifstream in(file());
  if (!in) return true;
  try {
    json parsed = json::parse(in);
    // Valid JSON of another kind, such as an array, is dropped: save_all indexes state_ by label,
    // which throws on anything but an object.
    if (parsed.is_object()) state_ = std::move(parsed);
  } catch (const std::exception&) {
    // A damaged state file only costs the saved geometry.
    state_ = json::object();
  }
  return true;
}

json WindowStateService::capture(const QWidget& w) {
  // A maximised or full-screen window records the size it returns to, so leaving that state after
  // a restart gives a window of normal size.
  const QRect g = w.isMaximized() || w.isFullScreen() ? w.normalGeometry() : w.geometry();
  return {{"width", g.width()},
          {"height", g.height()},
          {"x", w.pos().x()},
          {"y", w.pos().y()},
          {"maximized", w.isMaximized()},
          {"visible", w.isVisible()},
          {"decorated", !(w.windowFlags() & Qt::FramelessWindowHint)},
          {"fullscreen", w.isFullScreen()}};
}

void WindowStateService::restore(ShellWindow& w) const {
  if (!w.remembered()) return;
  auto it = state_.find(w.label());
  if (it == state_.end() || !it->is_object()) return;
  const json& s = *it;
  auto num = [&](const char* k) -> std::optional<int> {
    auto f = s.find(k);
    return f != s.end() && f->is_number() ? std::optional<int>(f->get<int>()) : std::nullopt;
  };
  auto flag = [&](const char* k) -> std::optional<bool> {
    auto f = s.find(k);
    return f != s.end() && f->is_boolean() ? std::optional<bool>(f->get<bool>()) : std::nullopt;
  };
  if (auto wd = num("width"), ht = num("height"); wd && ht && *wd > 0 && *ht > 0) w.resize(*wd, *ht);
  if (auto x = num("x"), y = num("y"); x && y) {
    // Only where some screen still shows the window's corner.
    const QPoint p(*x, *y);
    // The margin lets the corner sit up to 50 pixels left of or above a screen: with an available
    // area starting at 0,0, x = -50 is accepted and x = -51 is not. If no screen matches, the
    // window keeps its present position.
    for (QScreen* screen : QGuiApplication::screens())
      if (screen->availableGeometry().adjusted(-50, -50, 0, 0).contains(p)) {
        w.move(p);
        break;
      }
  }
  if (auto d = flag("decorated"); d && *d != w.decorated()) {
    w.setWindowFlag(Qt::FramelessWindowHint, !*d);
  }
  // Comes after resize and move, so the window has its normal geometry to return to.
  if (flag("maximized").value_or(false)) w.setWindowState(w.windowState() | Qt::WindowMaximized);
  if (flag("fullscreen").value_or(false)) w.setWindowState(w.windowState() | Qt::WindowFullScreen);
}

void WindowStateService::window_created(App& app, ShellWindow& w) {
  (void)app;
  restore(w);
}

void WindowStateService::window_closing(App& app, ShellWindow& w) {
  if (!w.remembered()) return;
  // Recorded at close, so a window closed while others keep the process alive keeps its place.
  state_[w.label()] = capture(w);
  save_all(app);
}

void WindowStateService::save_all(App& app) {
  // Entries of windows already closed stay in state_, so they are written again along with the
  // open ones.
  for (ShellWindow* w : app.windows())
    if (w->remembered()) state_[w->label()] = capture(*w);
  const std::string text = state_.dump(2);
  (void)platform::write_file_atomically(file(), text);
}

void WindowStateService::before_exit(App& app) { save_all(app); }

void WindowStateService::add_commands(CommandTable& t) {
  t.add("window_state.filename", [](App&, const CommandRequest&) { return nlohmann::json(std::string(kFileName)); });
  t.add("window_state.save", [this](App& app, const CommandRequest&) {
    save_all(app);
    return nlohmann::json(nullptr);
  });
  t.add("window_state.restore", [this](App& app, const CommandRequest& req) {
    const std::string label = string_arg(req, "label");
    if (ShellWindow* w = app.window(label)) restore(*w);
    return nlohmann::json(nullptr);
  });
}

}  // namespace quorvane_lib

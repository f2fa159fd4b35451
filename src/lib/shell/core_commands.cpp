/*
 * Fills a command table with what a page may ask of the application, of events and of its own
 * window. Window commands pass through on_window, which turns the request's window label into a
 * ShellWindow before the body runs. A body returns its JSON answer, null when there is nothing to
 * tell, and the table hands it to the responder; a thrown CommandError becomes the call's error
 * text. The event names a window listens for live in its listened set, which the listen and
 * unlisten commands edit.
 */
#include "shell/core_commands.h"

#include <QWindow>

#include "shell/app.h"
#include "shell/physical_pixels.h"
#include "shell/window.h"

namespace quorvane_lib {

namespace {

using json = nlohmann::json;

// A command on the calling window; a missing window answers an error.
CommandTable::Body on_window(std::function<json(ShellWindow&, const CommandRequest&)> body) {
  // The window is looked up at each call, not at registration, so the table can be filled before a
  // window exists. The body is moved into the closure because the table keeps it after this
  // function returns.
  return [body = std::move(body)](App& app, const CommandRequest& req) {
    ShellWindow* w = app.window(req.window_label);
    if (!w) throw CommandError("janela \"" + req.window_label + "\" não encontrada");
    return body(*w, req);
  };
}

// Inner pairs that start with a string make nlohmann/json build an object here, not an array of
// arrays.
json size_json(const QSize& s) { return {{"width", s.width()}, {"height", s.height()}}; }

}  // namespace

// Each name may be added once: a repeat throws std::logic_error out of this function and leaves
// the rows added before it in place.
void add_core_commands(CommandTable& t) {
  t.add("app.name", [](App& app, const CommandRequest&) { return json(app.context().product_name); });
  t.add("app.version", [](App& app, const CommandRequest&) { return json(app.context().version); });
  t.add("app.identifier", [](App& app, const CommandRequest&) { return json(app.context().identifier); });
  // qVersion() reports the Qt library loaded at run time, which may differ from the one compiled
  // against.
  t.add("app.shell_version", [](App&, const CommandRequest&) { return json(std::string(qVersion())); });

  t.add("event.listen", on_window([](ShellWindow& w, const CommandRequest& req) {
          const std::string name = string_arg(req, "event");
          // Checked before the insert, so a refused name leaves the set as it was.
          if (!App::valid_event_name(name)) throw ArgumentError("nome de evento inválido: " + name);
          w.listened.insert(name);
          return json(nullptr);
        }));
  t.add("event.unlisten", on_window([](ShellWindow& w, const CommandRequest& req) {
          const std::string name = string_arg(req, "event");
          // A name that is not in the set is no error; the page gets null either way.
          if (auto it = w.listened.find(name); it != w.listened.end()) w.listened.erase(it);
          return json(nullptr);
        }));
  // Builds the bodies of both emit commands. The flag is captured by value because the inner
  // lambda outlives this call.
  auto emitter = [](bool targeted) {
    return [targeted](App& app, const CommandRequest& req) {
      const std::string name = string_arg(req, "event");
      // Only event.emit_to requires a target; event.emit passes an empty one and ignores any
      // "target" the page sends.
      const std::string target = targeted ? string_arg(req, "target") : std::string();
      // A missing payload is sent as JSON null.
      auto it = req.args.find("payload");
      // A large payload is rendered for the pages off the event loop.
      if (!app.emit_event_off_loop(name, it != req.args.end() ? *it : json(nullptr), target))
        throw CommandError("nome de evento inválido: " + name);
      return json(nullptr);
    };
  };
  t.add("event.emit", emitter(false));
  t.add("event.emit_to", emitter(true));

  t.add("window.is_visible", on_window([](ShellWindow& w, const CommandRequest&) { return json(w.isVisible()); }));
  t.add("window.is_focused", on_window([](ShellWindow& w, const CommandRequest&) { return json(w.isActiveWindow()); }));
  t.add("window.is_minimized", on_window([](ShellWindow& w, const CommandRequest&) { return json(w.isMinimized()); }));
  t.add("window.is_maximized", on_window([](ShellWindow& w, const CommandRequest&) { return json(w.isMaximized()); }));
  t.add("window.is_decorated", on_window([](ShellWindow& w, const CommandRequest&) { return json(w.decorated()); }));
  // A window counts as fixed only when its minimum and maximum sizes are equal in both directions;
  // a difference in width alone already answers true.
  t.add("window.is_resizable",
        on_window([](ShellWindow& w, const CommandRequest&) { return json(w.minimumSize() != w.maximumSize()); }));
  t.add("window.title",
        on_window([](ShellWindow& w, const CommandRequest&) { return json(w.windowTitle().toStdString()); }));
  t.add("window.scale_factor", on_window([](ShellWindow& w, const CommandRequest&) { return json(scale_of(w)); }));
  // Physical pixels, through the window's own screen.
  t.add("window.inner_size",
        on_window([](ShellWindow& w, const CommandRequest&) { return size_json(physical_inner_size(w)); }));
  t.add("window.outer_size",
        on_window([](ShellWindow& w, const CommandRequest&) { return size_json(physical_outer_rect(w).size()); }));
  t.add("window.outer_position", on_window([](ShellWindow& w, const CommandRequest&) {
          // Read once, so that x and y belong to the same rectangle.
          const QRect outer = physical_outer_rect(w);
          return json{{"x", outer.x()}, {"y", outer.y()}};
        }));

  t.add("window.minimize", on_window([](ShellWindow& w, const CommandRequest&) {
          w.showMinimized();
          return json(nullptr);
        }));
  t.add("window.toggle_maximize", on_window([](ShellWindow& w, const CommandRequest&) {
          if (w.isMaximized()) w.showNormal();
          else w.showMaximized();
          return json(nullptr);
        }));
  t.add("window.close", on_window([](ShellWindow& w, const CommandRequest&) {
          // The result is not passed on: the page gets null even if the window declines to close.
          w.close();
          return json(nullptr);
        }));
  t.add("window.hide", on_window([](ShellWindow& w, const CommandRequest&) {
          w.hide();
          return json(nullptr);
        }));
  t.add("window.show", on_window([](ShellWindow& w, const CommandRequest&) {
          w.show_window();
          return json(nullptr);
        }));
  t.add("window.set_focus", on_window([](ShellWindow& w, const CommandRequest&) {
          w.focus_window();
          return json(nullptr);
        }));
  t.add("window.start_dragging", on_window([](ShellWindow& w, const CommandRequest&) {
          // Without a native window there is nothing to drag and the call still answers null. The
          // window system carries out the move itself.
          if (QWindow* h = w.windowHandle()) h->startSystemMove();
          return json(nullptr);
        }));
  t.add("window.set_title", on_window([](ShellWindow& w, const CommandRequest& req) {
          w.setWindowTitle(QString::fromStdString(string_arg(req, "title")));
          return json(nullptr);
        }));
}

}  // namespace quorvane_lib

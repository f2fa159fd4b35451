#include "attendance_window.h"

#include <QPointer>
#include <QTimer>
#include <optional>

#include "base/log.h"
#include "shell/app.h"
#include "shell/physical_pixels.h"
#include "shell/window.h"

namespace quorvane_lib {

namespace {

using json = nlohmann::json;

constexpr int kSessionInitDelayMs = 300;
constexpr int kDestroyDelayMs = 100;

// Lives on the event loop's thread, as do all four commands.
struct AttendanceWindowState {
  // The record last given to the current window, for a page that asks for it.
  QPointer<ShellWindow> window;
  std::optional<AttendanceSessionPayload> latest;
  // A window that has announced its end and waits to be destroyed.
  QPointer<ShellWindow> closing;
};

AttendanceWindowState& state_of(App& app) { return *app.state<AttendanceWindowState>(); }

void remember(App& app, ShellWindow& w, const AttendanceSessionPayload& record) {
  auto& st = state_of(app);
  st.window = &w;
  st.latest = record;
}

void show_and_focus(ShellWindow& w) {
  w.show_window();
  w.focus_window();
}

AttendanceSessionPayload session_arg(const CommandRequest& req) {
  auto it = req.args.find("session");
  if (it == req.args.end())
    throw ArgumentError("comando " + req.command + ": argumento obrigatório \"session\" ausente");
  AttendancePayloadDecode d = decode_attendance_payload(*it);
  if (!d.payload) throw ArgumentError("comando " + req.command + ": argumento \"session\" inválido: " + d.error);
  return std::move(*d.payload);
}

// The first record goes out once the new page has had time to start listening;
// a page that starts later asks for it (kAttendanceSessionRequestEvent).
void deliver_session_init(App& app, AttendanceSessionPayload copy) {
  QTimer::singleShot(kSessionInitDelayMs, &app, [&app, copy = std::move(copy)] {
    (void)app.emit_ordered_event(kAttendanceSessionInitEvent, encode_attendance_payload(copy));
  });
}

void show_attendance_window(App& app, const CommandRequest& req, Responder respond) {
  const AttendanceSessionPayload record = session_arg(req);
  auto& st = state_of(app);
  ShellWindow* w = app.window(kAttendanceLabel);
  if (w && st.closing == w) {
    // Its page has already announced its end: a new window and page take the record,
    // rather than a window about to go.
    w->destroy_later();
    w = nullptr;
  }
  if (w) {
    if (!app.emit_ordered_event(kAttendanceSessionUpdatedEvent, encode_attendance_payload(record))) {
      respond(false, std::string("não foi possível enviar o registo à janela attendance"));
      return;
    }
    remember(app, *w, record);
    if (record.docked()) dock_attendance_window(app, *w);
    show_and_focus(*w);
    respond(true, nullptr);
    return;
  }
  std::string error;
  ShellWindow* created = app.create_window(attendance_window_spec(), &error);
  if (!created) {
    respond(false, error);
    return;
  }
  remember(app, *created, record);
  if (record.docked()) dock_attendance_window(app, *created);
  show_and_focus(*created);
  deliver_session_init(app, record);
  respond(true, nullptr);
}

void close_attendance_window(App& app, const CommandRequest&, Responder respond) {
  ShellWindow* w = app.window(kAttendanceLabel);
  if (!w) {
    respond(true, nullptr);
    return;
  }
  log_startup("A destruir janela attendance.");
  (void)app.emit_event(kAttendanceClosingEvent, nullptr);
  state_of(app).closing = w;
  QPointer<ShellWindow> target(w);
  // Only the window announced above goes: one created meanwhile is left alone.
  QTimer::singleShot(kDestroyDelayMs, &app, [target, respond = std::move(respond)] {
    // Deleted from the event loop, not inside this handler.
    if (target) target->destroy_later();
    respond(true, nullptr);
  });
}

json focus_attendance_window(App& app, const CommandRequest&) {
  if (ShellWindow* w = app.window(kAttendanceLabel)) show_and_focus(*w);
  return nullptr;
}

json reposition_attendance_window(App& app, const CommandRequest&) {
  if (ShellWindow* w = app.window(kAttendanceLabel)) dock_attendance_window(app, *w);
  return nullptr;
}

void answer_session_request(App& app) {
  auto& st = state_of(app);
  ShellWindow* w = app.window(kAttendanceLabel);
  if (!w || st.window != w || !st.latest || st.closing == w) return;
  (void)app.emit_ordered_event(kAttendanceSessionInitEvent, encode_attendance_payload(*st.latest), kAttendanceLabel);
}

}  // namespace

WindowSpec attendance_window_spec() {
  WindowSpec spec;
  spec.label = kAttendanceLabel;
  spec.page = "attendance.html";
  spec.title = "Ficha do cliente — Quorvane";
  spec.width = 480;
  spec.height = 720;
  spec.min_width = 400;
  spec.min_height = 560;
  spec.max_width = 640;
  spec.max_height = 860;
  spec.resizable = true;
  spec.decorations = false;
  // Shown and focused by the command once docked, so it never flashes elsewhere.
  spec.visible = false;
  spec.focus = true;
  // Opens at its own size, docked, never maximised from an earlier run.
  spec.remembered = false;
  spec.init_script = "document.addEventListener('contextmenu', e => e.preventDefault());";
  return spec;
}

void dock_attendance_window(App& app, ShellWindow& window) {
  ShellWindow* main = app.window(kMainWindowLabel);
  if (!main) return;
  // In the window system's own pixels end to end: Qt's scaled coordinates miss some of them.
  const QRect outer = physical_outer_rect(*main);
  const auto pos =
      attendance_dock_position(true, WindowPoint{outer.x(), outer.y()}, WindowSize{outer.width(), outer.height()});
  if (!pos) return;
  move_to_physical(window, QPoint(pos->x, pos->y));
}

void add_attendance_window_commands(CommandTable& t) {
  t.add_async("show_attendance_window", show_attendance_window);
  t.add_async("close_attendance_window", close_attendance_window);
  t.add("focus_attendance_window", focus_attendance_window);
  t.add("reposition_attendance_window", reposition_attendance_window);
}

void start_attendance_window(App& app) {
  app.manage(std::make_shared<AttendanceWindowState>());
  app.listen_native(kAttendanceSessionRequestEvent,
                    [&app](const std::string&, const json&) { answer_session_request(app); });
}

}  // namespace quorvane_lib

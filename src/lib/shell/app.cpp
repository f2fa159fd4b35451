/*
 * Owns the windows, services and commands of the program and carries events from native code to
 * its pages. Events pass through one queue, out_events_, which is handled on the event loop's
 * thread; other threads reach it through loop_post_. pump_events takes events in order and
 * send_event_piece splits long ones, with sending_event_ keeping two events from mixing. Closing
 * and exiting share a farewell: pages are told, and farewell_over goes on when one answers or the
 * timer runs out. Services are added first, then started, and windows are created after that.
 */
#include "shell/app.h"

#include <QApplication>
#include <QThread>
#include <QTimer>
#include <QWebEngineProfile>
#include <stdexcept>

#include "base/log.h"
#include "base/panic.h"
#include "shell/bridge_host.h"
#include "shell/core_commands.h"
#include "shell/page_json.h"
#include "shell/scheme.h"
#include "shell/window.h"

namespace quorvane_lib {

// A missing key and a value that is not text both throw ArgumentError; an empty string is passed
// on, so callers that need content check for it themselves.
std::string string_arg(const CommandRequest& req, const char* key) {
  auto it = req.args.find(key);
  if (it == req.args.end())
    throw ArgumentError("comando " + req.command + ": argumento obrigatório \"" + key + "\" ausente");
  if (!it->is_string()) throw ArgumentError("comando " + req.command + ": argumento \"" + key + "\" deve ser texto");
  return it->get<std::string>();
}

void LoopPost::post(std::function<void()> fn) {
  // Under the lock the App cannot end between the check and the post.
  std::lock_guard lock(mu_);
  // Queued even when called on the loop's own thread, so fn runs after the current handler and not
  // under the lock. After close() fn is dropped silently.
  if (app_) QMetaObject::invokeMethod(app_, std::move(fn), Qt::QueuedConnection);
}

void LoopPost::close() {
  std::lock_guard lock(mu_);
  app_ = nullptr;
}

App::App(AppContext context) : loop_post_(std::make_shared<LoopPost>(this)), context_(std::move(context)) {
  add_core_commands(commands_);
  // A named, persistent profile keeps local storage between runs; it lives in
  // the application-data folder with the logs.
  profile_ = new QWebEngineProfile(QStringLiteral("quorvane"), this);
  const QString root = QString::fromStdString((app_data_dir() / "webview").string());
  profile_->setPersistentStoragePath(root + "/storage");
  profile_->setCachePath(root + "/cache");
  profile_->setPersistentCookiesPolicy(QWebEngineProfile::ForcePersistentCookies);
  profile_->installUrlSchemeHandler(kScheme, new AppSchemeHandler(context_.assets, profile_));
  farewell_timer_ = new QTimer(this);
  farewell_timer_->setSingleShot(true);
  connect(farewell_timer_, &QTimer::timeout, this, [this] { farewell_over(false); });
  // The answer is handled in a later loop turn because this listener is called from inside
  // pump_events, and farewell_over may close windows.
  listen_native(kExitReadyEvent,
                [this](const std::string&, const nlohmann::json&) { post([this] { farewell_over(true); }); });
}

App::~App() {
  // Pooled tasks (answer encoding, argument reading, event rendering) hand their results back
  // through loop_post_: from here on that reaches nothing. They get a bounded time to end.
  loop_post_->close();
  wait_for_pooled_tasks(kPoolDrainMs);
  // Deleting a window removes it from the map: iterate over a copy. Pages go before the profile.
  std::vector<ShellWindow*> remaining = windows();
  for (auto& w : retired_)
    if (w) remaining.push_back(w.data());
  for (ShellWindow* w : remaining) delete w;
}

void App::add_service(std::unique_ptr<Service> service) {
  service->add_commands(commands_);
  services_.push_back(std::move(service));
}

std::vector<Service*> App::services() const {
  std::vector<Service*> out;
  for (auto& s : services_) out.push_back(s.get());
  return out;
}

// Services start in the order they were added, and the first failure stops the rest. before_exit
// is connected after all have started, so a failed start does not lead to it.
bool App::start_services() {
  for (auto& s : services_) {
    if (!s->init(*this)) return false;
  }
  connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
    for (auto& s : services_) s->before_exit(*this);
  });
  return true;
}

void App::create_configured_windows_and_setup() {
  for (const auto& wc : context_.windows) {
    if (!wc.create) continue;
    WindowSpec spec;
    spec.label = wc.label;
    spec.page = wc.url;
    spec.title = wc.title.value_or(context_.product_name);
    spec.width = wc.width;
    spec.height = wc.height;
    spec.min_width = wc.min_width;
    spec.min_height = wc.min_height;
    spec.max_width = wc.max_width;
    spec.max_height = wc.max_height;
    spec.x = wc.x;
    spec.y = wc.y;
    spec.resizable = wc.resizable;
    spec.decorations = wc.decorations;
    spec.visible = wc.visible;
    spec.focus = wc.focus;
    std::string error;
    if (!create_window(spec, &error))
      throw std::runtime_error("failed to create window \"" + wc.label + "\": " + error);
  }
  // Runs last, so the setup function can look up the configured windows.
  if (setup_) setup_(*this);
}

ShellWindow* App::window(const std::string& label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.data();
}

std::vector<ShellWindow*> App::windows() const {
  std::vector<ShellWindow*> out;
  for (auto& [label, w] : windows_)
    if (w) out.push_back(w.data());
  return out;
}

ShellWindow* App::create_window(const WindowSpec& spec, std::string* error) {
  if (window(spec.label)) {
    if (error) *error = "a window with the label \"" + spec.label + "\" already exists";
    return nullptr;
  }
  auto* w = new ShellWindow(*this, spec);
  windows_[spec.label] = w;
  // Services see the window once it is registered but before it is first shown, so restored
  // geometry takes effect without a visible jump.
  for (auto& s : services_) s->window_created(*this, *w);
  if (spec.visible) {
    w->show_window();
    if (spec.focus) w->focus_window();
  }
  return w;
}

void App::forget_window(ShellWindow* w) {
  std::erase_if(retired_, [w](const QPointer<ShellWindow>& r) { return r.isNull() || r == w; });
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    // A null entry matches too: a QPointer turns null once its window is destroyed and can no
    // longer be compared with w.
    if (it->second == w || it->second.isNull()) {
      windows_.erase(it);
      return;
    }
  }
}

// Takes a window out of the map without deleting it. Its label is free again at once, the
// destructor can still delete it through retired_, and the program exits when no window is left in
// the map.
void App::retire_window(ShellWindow* w) {
  for (auto it = windows_.begin(); it != windows_.end(); ++it) {
    if (it->second != w) continue;
    windows_.erase(it);
    retired_.push_back(w);
    if (windows_.empty()) exit(0);
    return;
  }
}

void App::post(std::function<void()> fn) { loop_post_->post(std::move(fn)); }

void App::run_on_loop(const std::function<void()>& fn) {
  // A blocking call queued to the caller's own thread would wait for itself forever, hence the
  // direct call. From another thread the caller waits until fn is done, so it must not hold a lock
  // that fn needs.
  if (QThread::currentThread() == thread()) fn();
  else QMetaObject::invokeMethod(this, fn, Qt::BlockingQueuedConnection);
}

// Accepts letters, digits and - / : _, so "updater:download" passes while "a.b" and an empty name
// do not.
bool App::valid_event_name(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '-' || c == '/' || c == ':' || c == '_')) return false;
  return true;
}

bool App::emit_event(const std::string& event, const nlohmann::json& payload, const std::string& target) {
  if (!valid_event_name(event)) return false;
  return emit_rendered(event, page_json_text(payload), payload, target);
}

bool App::emit_ordered_event(const std::string& event, const nlohmann::ordered_json& payload,
                             const std::string& target) {
  if (!valid_event_name(event)) return false;
  // Invalid UTF-8 is replaced here, so the parse below can read the text back. The page gets the
  // keys in the given order; native listeners get the tree, sorted by key.
  std::string text = payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  nlohmann::json tree = nlohmann::json::parse(text);
  return emit_rendered(event, std::move(text), std::move(tree), target);
}

// An event holds its place in the queue from the start, but is not sent until ready is set.
struct App::OutEvent {
  std::string event, target;
  std::shared_ptr<const std::string> text;
  nlohmann::json payload;  // for native listeners
  bool ready = false;
  // The pages it goes to, each with the document it was meant for.
  std::vector<std::pair<QPointer<ShellWindow>, unsigned>> windows;
};

namespace {

// Whether a value's text is surely small, judged without rendering it: the walk stops as soon
// as the budget is spent.
bool surely_small(const nlohmann::json& value, size_t budget) {
  std::vector<const nlohmann::json*> todo{&value};
  size_t spent = 0;
  while (!todo.empty()) {
    const nlohmann::json* v = todo.back();
    todo.pop_back();
    // The estimate is 8 per value plus twice the bytes of strings and keys. For {"a":"xy"} that is
    // 8 + 2 for the object and its key, then 8 + 4 for the string, 22 in all.
    spent += 8;
    if (v->is_string()) spent += v->get_ref<const std::string&>().size() * 2;
    if (v->is_object())
      for (const auto& [k, child] : v->items()) {
        spent += k.size() * 2;
        todo.push_back(&child);
      }
    else if (v->is_array())
      for (const auto& child : *v) todo.push_back(&child);
    if (spent > budget) return false;
  }
  return true;
}

}  // namespace

bool App::emit_rendered(const std::string& event, std::string text, nlohmann::json payload, const std::string& target) {
  auto e = std::make_shared<OutEvent>();
  e->event = event;
  e->target = target;
  e->text = std::make_shared<const std::string>(std::move(text));
  e->payload = std::move(payload);
  e->ready = true;
  if (QThread::currentThread() == thread()) queue_event(std::move(e));
  else post([this, e] { queue_event(e); });
  return true;
}

bool App::emit_event_off_loop(const std::string& event, nlohmann::json payload, const std::string& target) {
  if (!valid_event_name(event)) return false;
  if (surely_small(payload, BridgeHost::kPieceBytes)) return emit_event(event, payload, target);
  auto e = std::make_shared<OutEvent>();
  e->event = event;
  e->target = target;
  // Queued before its text exists, so later events cannot overtake it. This touches the queue
  // directly, so the call belongs on the loop's thread.
  queue_event(e);
  bool native = false;
  {
    std::lock_guard lock(listeners_mu_);
    native = native_listeners_.count(event) > 0;
  }
  QPointer<App> self(this);
  auto rendered = [loop = loop_post_, self, e] {
    loop->post([self, e] {
      // Set on the loop after the task has written the text, so pump_events does not read an event
      // that is still being filled.
      e->ready = true;
      if (self) self->pump_events();
    });
  };
  run_pooled(
      "event rendering task",
      [e, native, rendered, payload = std::make_shared<nlohmann::json>(std::move(payload))] {
        e->text = std::make_shared<const std::string>(page_json_text(*payload));
        // Let go of the tree here, not on the event loop, unless a native listener takes it.
        if (native) e->payload = std::move(*payload);
        *payload = nullptr;
        rendered();
      },
      [e, rendered](const std::string& why) {
        log_startup("evento " + e->event + " não entregue: " + why);
        // Still marked ready without a text, so pump_events drops it; otherwise it would block the
        // events behind it.
        e->text.reset();
        rendered();
      });
  return true;
}

void App::queue_event(std::shared_ptr<OutEvent> e) {
  out_events_.push_back(std::move(e));
  pump_events();
}

void App::pump_events() {
  // Only the front event counts: if A is still being rendered and B is ready behind it, B waits.
  while (!sending_event_ && !out_events_.empty() && out_events_.front()->ready) {
    auto e = out_events_.front();
    out_events_.pop_front();
    if (!e->text) continue;  // could not be rendered
    for (auto* w : windows()) {
      if (!e->target.empty() && w->label() != e->target) continue;
      if (w->listened.count(e->event)) e->windows.emplace_back(w, w->bridge()->document());
    }
    // Copied so that listeners run without the lock; one that calls listen_native would otherwise
    // deadlock.
    std::vector<NativeListener> native;
    {
      std::lock_guard lock(listeners_mu_);
      auto [b, end] = native_listeners_.equal_range(e->event);
      for (auto it = b; it != end; ++it) native.push_back(it->second);
    }
    send_event_piece(e, 0);
    for (auto& l : native) l(e->event, e->payload);
  }
}

void App::send_event_piece(std::shared_ptr<OutEvent> e, size_t at) {
  if (e->windows.empty()) {  // no page listens
    sending_event_ = false;
    return;
  }
  const std::string& text = *e->text;
  const size_t left = text.size() - at;
  const bool last = left <= size_t(BridgeHost::kPieceBytes);
  size_t end = text.size();
  if (!last) {
    // The cut moves back to the start of a character. With a limit of 4 bytes, "abcéd" has é at
    // bytes 3 and 4, so end goes from 4 to 3 and the pieces are "abc" and "éd".
    end = at + BridgeHost::kPieceBytes;
    while (end > at + 1 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;  // whole characters
  }
  const QString piece = QString::fromUtf8(text.data() + at, qsizetype(end - at));
  for (auto& [w, document] : e->windows) {
    // A page that was replaced meanwhile gets nothing of it.
    if (!w || w->bridge()->document() != document) continue;
    if (last) emit w->bridge()->event(QString::fromStdString(e->event), piece);
    else emit w->bridge()->eventPart(piece);
  }
  if (last) {
    sending_event_ = false;
    return;
  }
  // Parts carry no event name until the last one, so no other event may start in between. Posting
  // the next piece lets the loop do other work first.
  sending_event_ = true;
  QPointer<App> self(this);
  post([self, e, end] {
    if (self) self->send_event_piece(e, end);
    if (self && !self->sending_event_) self->pump_events();
  });
}

void App::listen_native(const std::string& event, NativeListener listener) {
  std::lock_guard lock(listeners_mu_);
  native_listeners_.emplace(event, std::move(listener));
}

// Can be called from any thread. The first code wins: exit(0) followed by exit(3) ends with 0. If
// a page listens for the exiting event, the program waits for the farewell; if one is already
// running, its end performs the exit.
void App::exit(int code) {
  post([this, code] {
    if (exit_code_) return;  // already on its way out
    exit_code_ = code;
    bool listening = false;
    for (auto* w : windows()) listening = listening || w->listened.count(kExitingEvent) > 0;
    if (listening) ask_farewell({});
    else if (!farewell_running_) QCoreApplication::exit(code);
  });
}

void App::close_after_farewell(ShellWindow& w) {
  closing_.emplace_back(&w);
  ask_farewell(w.label());
}

void App::ask_farewell(const std::string& target) {
  // A request made during a running farewell shares its timer, so repeated requests do not extend
  // the wait.
  if (!farewell_running_) {
    farewell_running_ = true;
    farewell_timer_->start(kFarewellMs);
    log_startup("A aguardar a despedida da página (até " + std::to_string(kFarewellMs) + " ms)...");
  }
  emit_event(kExitingEvent, nlohmann::json::object(), target);
}

void App::farewell_over(bool answered) {
  // An answer that comes after the timeout finds no farewell running and does nothing.
  if (!farewell_running_) return;
  farewell_running_ = false;
  farewell_timer_->stop();
  log_startup(answered ? "Despedida da página concluída."
                       : "A página não se despediu em " + std::to_string(kFarewellMs) + " ms; a continuar.");
  // Moved out first, so a close requested while these windows finish does not change the list
  // being walked.
  auto closing = std::move(closing_);
  closing_.clear();
  for (auto& w : closing)
    if (w) w->finish_close();
  if (exit_code_) QCoreApplication::exit(*exit_code_);
}

void App::window_event(ShellWindow& w, const WindowEvent& e) {
  if (window_event_handler_) window_event_handler_(*this, w, e);
}

void App::window_closing(ShellWindow& w) {
  for (auto& s : services_) s->window_closing(*this, w);
}

bool app_invoke_handler(App& app, const CommandRequest& req, const Responder& respond) {
  return app.commands().invoke(app, req, respond);
}

void App::handle_request(const CommandRequest& req, Responder respond) {
  // An unknown command is answered with an error, so the caller is not left waiting.
  if (!app_invoke_handler(*this, req, respond)) respond(false, "comando não encontrado: " + req.command);
}

}  // namespace quorvane_lib

#pragma once
#include <QObject>
#include <QPointer>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "shell/app_context.h"
#include "shell/command.h"
#include "shell/service.h"

class QTimer;
class QWebEngineProfile;

namespace quorvane_lib {

class ShellWindow;

enum class WindowEventKind { CloseRequested, Destroyed, Moved, Resized };

struct WindowEvent {
  WindowEventKind kind;
  bool* prevent_close = nullptr;  // set to true inside CloseRequested to keep the window
};

struct WindowSpec {
  std::string label;
  std::string page;  // path within the application's origin, e.g. "attendance.html"
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  // Whether the window-state service keeps this window's size, place and state between runs.
  bool remembered = true;
  std::string init_script;  // runs before the page's own scripts
};

// The way back to the event loop for work that may finish after the App has ended (a pooled
// task): once the App is gone, what is posted through it is dropped.
class LoopPost {
 public:
  explicit LoopPost(App* app) : app_(app) {}
  // Runs fn on the event-loop thread, later; nothing once the App has ended.
  void post(std::function<void()> fn);
  void close();

 private:
  std::mutex mu_;
  App* app_;
};

using WindowEventHandler = std::function<void(App&, ShellWindow&, const WindowEvent&)>;
using SetupHook = std::function<void(App&)>;
using NativeListener = std::function<void(const std::string& event, const nlohmann::json& payload)>;

// The application handle: windows by label, events, managed state, exit.
// Window methods must run on the event-loop thread; use post() from elsewhere.
class App : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* kScheme = "quorvane-app";
  static constexpr const char* kHost = "ui";

  explicit App(AppContext context);
  ~App() override;

  const AppContext& context() const { return context_; }

  // Builder-side registration (before start()).
  void add_service(std::unique_ptr<Service> service);
  void set_setup(SetupHook hook) { setup_ = std::move(hook); }
  void set_window_event_handler(WindowEventHandler h) { window_event_handler_ = std::move(h); }
  // The one command table: the shell's own rows, each service's, then the application's.
  CommandTable& commands() { return commands_; }
  const CommandTable& commands() const { return commands_; }
  template <class T>
  void manage(std::shared_ptr<T> value) {
    state_[typeid(T)] = std::move(value);
  }
  template <class T>
  T* state() const {
    auto it = state_.find(typeid(T));
    return it == state_.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  // Starts services in order; false when a service ended the start (handed over).
  // Throws std::runtime_error when a service cannot start.
  bool start_services();
  // Creates the configured windows and runs the setup hook (event-loop thread).
  void create_configured_windows_and_setup();

  ShellWindow* window(const std::string& label) const;
  std::vector<ShellWindow*> windows() const;
  ShellWindow* create_window(const WindowSpec& spec, std::string* error = nullptr);

  // Runs fn on the event-loop thread, later.
  void post(std::function<void()> fn);
  // For work that may outlive the App: hold this, never the App.
  std::shared_ptr<LoopPost> loop_post() const { return loop_post_; }
  // Runs fn on the event-loop thread and waits (runs inline on that thread).
  void run_on_loop(const std::function<void()>& fn);

  // Broadcast to every page listening for `event` (or only to `target`) and to
  // native listeners. False when the name has characters outside [A-Za-z0-9-/:_].
  bool emit_event(const std::string& event, const nlohmann::json& payload, const std::string& target = {});
  // The same, for a payload whose members reach the pages in their written order.
  bool emit_ordered_event(const std::string& event, const nlohmann::ordered_json& payload,
                          const std::string& target = {});
  // The same for a payload that may be large (a page's event.emit): its text is rendered off
  // the event loop. Events of every kind still reach the pages in the order emitted.
  bool emit_event_off_loop(const std::string& event, nlohmann::json payload, const std::string& target = {});
  static bool valid_event_name(const std::string& name);
  void listen_native(const std::string& event, NativeListener listener);

  // Ending. A page that listens for kExitingEvent (the phone, which unregisters from its SIP
  // server) is told before it goes and has up to kFarewellMs to answer with kExitReadyEvent.
  static constexpr const char* kExitingEvent = "app:exiting";
  static constexpr const char* kExitReadyEvent = "app:exit-ready";
  static constexpr int kFarewellMs = 2000;
  // The longest the end waits for pooled tasks still running; one that runs on is left to the
  // end of the process, and what it posts is dropped.
  static constexpr int kPoolDrainMs = 10000;
  // Ends the event loop with `code`, once the pages have said goodbye.
  void exit(int code);
  // Closes `w`, whose close was let through, once its page has said goodbye.
  void close_after_farewell(ShellWindow& w);

  // Page requests after the grant check.
  void handle_request(const CommandRequest& req, Responder respond);

  QWebEngineProfile* profile() const { return profile_; }
  void window_event(ShellWindow& w, const WindowEvent& e);
  void window_closing(ShellWindow& w);
  void forget_window(ShellWindow* w);
  // Takes a window that is about to be deleted off the shell: its label is free at once. The
  // application ends when that leaves no window (a window hidden to the tray still counts).
  void retire_window(ShellWindow* w);
  std::vector<Service*> services() const;

 private:
  bool emit_rendered(const std::string& event, std::string text, nlohmann::json payload, const std::string& target);
  // Events on their way to the pages, in the order emitted (event-loop thread only). A large
  // text reaches each page in pieces, one per turn of the loop; the events behind it wait.
  struct OutEvent;
  void queue_event(std::shared_ptr<OutEvent> e);
  void pump_events();
  void send_event_piece(std::shared_ptr<OutEvent> e, size_t at);
  std::deque<std::shared_ptr<OutEvent>> out_events_;
  bool sending_event_ = false;
  void ask_farewell(const std::string& target);
  void farewell_over(bool answered);
  std::shared_ptr<LoopPost> loop_post_;
  AppContext context_;
  std::vector<std::unique_ptr<Service>> services_;
  CommandTable commands_;
  SetupHook setup_;
  WindowEventHandler window_event_handler_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
  std::map<std::string, QPointer<ShellWindow>> windows_;
  std::vector<QPointer<ShellWindow>> retired_;  // deleted from the event loop, or at the end
  std::mutex listeners_mu_;
  std::multimap<std::string, NativeListener> native_listeners_;
  QWebEngineProfile* profile_ = nullptr;
  QTimer* farewell_timer_ = nullptr;
  bool farewell_running_ = false;
  std::optional<int> exit_code_;
  std::vector<QPointer<ShellWindow>> closing_;
};

}  // namespace quorvane_lib

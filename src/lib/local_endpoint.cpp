#include "local_endpoint.h"

#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>

#include <memory>
#include <stdexcept>

#include "base/background.h"
#include "base/panic.h"
#include "shell/app.h"
#include "shell/window.h"
#include "ws_local/ws_local.h"

namespace quorvane_lib {

namespace {

constexpr size_t kBatchTexts = 64;
constexpr qint64 kBatchBytes = 1 << 20;
// A page that never answers (hung, or gone without a word) does not stop delivery for good.
constexpr int kPageAnswerTimeoutMs = 2000;

class Pump : public std::enable_shared_from_this<Pump> {
 public:
  explicit Pump(App& app) : app_(app) {}

  void attach(std::unique_ptr<WsLocalServer> server) { server_ = std::move(server); }
  WsLocalServer& server() { return *server_; }

  // Any thread.
  void schedule() {
    app_.post([self = shared_from_this()] { self->run(); });
  }

  // Event-loop thread, before the application goes.
  void stop() {
    stopped_ = true;
    if (server_) server_->stop();
  }

 private:
  void run() {
    if (stopped_ || waiting_ > 0) return;  // a batch is still with the pages; its answer continues
    const auto texts = server_->take(kBatchTexts, kBatchBytes);
    if (texts.empty()) return;  // the next text to arrive schedules us again
    for (const auto& t : texts) app_.emit_event(kWsLocalEvent, nlohmann::json(t));

    std::vector<QPointer<QWebEnginePage>> pages;
    for (ShellWindow* w : app_.windows())
      if (w->listened.count(kWsLocalEvent) && w->page()) pages.emplace_back(w->page());
    if (pages.empty()) return schedule();
    // A script queued behind the events runs once the page has handled them.
    const unsigned batch = ++batch_;
    waiting_ = static_cast<int>(pages.size());
    auto self = shared_from_this();
    for (auto& page : pages)
      page->runJavaScript(QStringLiteral("0"), [self, batch](const QVariant&) { self->answered(batch); });
    QTimer::singleShot(kPageAnswerTimeoutMs, &app_, [self, batch] {
      if (self->batch_ == batch && self->waiting_ > 0) {
        self->waiting_ = 0;
        self->run();
      }
    });
  }

  void answered(unsigned batch) {
    if (batch != batch_ || waiting_ == 0) return;
    if (--waiting_ == 0) run();
  }

  App& app_;
  std::unique_ptr<WsLocalServer> server_;
  bool stopped_ = false;
  int waiting_ = 0;
  unsigned batch_ = 0;
};

}  // namespace

void spawn_ws_local_server(App& app, quint16 port) {
  auto pump = std::make_shared<Pump>(app);
  const bool fail = forced_failure("ws-local");
  pump->attach(std::make_unique<WsLocalServer>(
      [weak = std::weak_ptr<Pump>(pump), fail] {
        // Support switch: a failure on the endpoint's own thread.
        if (fail) throw std::runtime_error("forced failure (QUORVANE_DIAG_FORCE_PANIC)");
        if (auto p = weak.lock()) p->schedule();
      },
      app.context().trusted_ws_origins, port));
  Background* background = app.state<Background>();
  if (!background) {
    app.manage(std::make_shared<Background>());
    background = app.state<Background>();
  }
  background->on_stop([pump] { pump->stop(); });
  pump->server().start();
}

}  // namespace quorvane_lib

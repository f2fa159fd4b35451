#include "shell/bridge_host.h"

#include <QFile>
#include <QJsonDocument>
#include <QPointer>
#include <QPromise>
#include <QWebEnginePage>
#include <atomic>
#include <new>

#include "base/panic.h"
#include "shell/app.h"
#include "shell/page_json.h"
#include "shell/window.h"

namespace quorvane_lib {

namespace {

QString web_channel_library() {
  static const QString source = [] {
    QFile f(QStringLiteral(":/qtwebchannel/qwebchannel.js"));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }();
  return source;
}

// Page-side half of the transport. Requests made before the channel is up are
// queued; answers and events arrive as JSON texts.
constexpr const char* kBootstrap = R"JS(
(function () {
  if (window.__quorvaneBridge) return;
  var label = __LABEL__;
  var seq = 0, pending = {}, queue = [], host = null, handlers = [];
  // Long arguments go in pieces, each its own message; a surrogate pair is never split.
  var PIECE = 262144;
  function send(m) {
    var id = m[0], text = m[2], at = 0;
    while (text.length - at > PIECE) {
      var end = at + PIECE, c = text.charCodeAt(end - 1);
      if (c >= 0xD800 && c <= 0xDBFF) end--;
      host.requestPart(id, text.slice(at, end));
      at = end;
    }
    host.request(id, m[1], at ? text.slice(at) : text).then(function (reply) {
      var p = pending[id];
      if (!p) return;
      delete pending[id];
      var value = typeof reply === "string" ? reply.slice(1) : "";
      if (p.parts) { p.parts.push(value); value = p.parts.join(""); }
      if (typeof reply === "string" && reply[0] === "+") p.resolve(parse(value));
      else p.reject(typeof reply === "string" ? parse(value) : new Error("resposta do comando " + m[1] + " perdida"));
    }, function () {
      var p = pending[id];
      if (!p) return;
      delete pending[id];
      p.reject(new Error("resposta do comando " + m[1] + " perdida"));
    });
  }
  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var id = ++seq;
      pending[id] = { resolve: resolve, reject: reject };
      var m = [id, String(command), JSON.stringify(args === undefined ? {} : args)];
      if (host) send(m); else queue.push(m);
    });
  }
  function parse(text) { return text ? JSON.parse(text) : null; }
  function connect() {
    if (typeof qt === "undefined" || !qt.webChannelTransport) { setTimeout(connect, 5); return; }
    new QWebChannel(qt.webChannelTransport, function (channel) {
      host = channel.objects.bridge;
      // A new document holds no subscriptions yet, whatever the last one left.
      host.attached();
      host.responsePart.connect(function (id, part) {
        var p = pending[id];
        if (p) (p.parts || (p.parts = [])).push(part);
      });
      var eventParts = [];
      host.eventPart.connect(function (part) { eventParts.push(part); });
      host.event.connect(function (name, payload) {
        if (eventParts.length) { eventParts.push(payload); payload = eventParts.join(""); eventParts = []; }
        var value = parse(payload);
        handlers.slice().forEach(function (h) {
          try { h(name, value); } catch (e) { console.error(e); }
        });
      });
      queue.splice(0).forEach(send);
    });
  }
  Object.defineProperty(window, "__QUORVANE_SHELL__", { value: true });
  Object.defineProperty(window, "__quorvaneBridge", { value: Object.freeze({
    label: label,
    invoke: invoke,
    onEvent: function (h) {
      handlers.push(h);
      return function () { var i = handlers.indexOf(h); if (i >= 0) handlers.splice(i, 1); };
    }
  }) });
  // Drag regions: a primary press on the marked element itself moves the
  // window; a double press toggles maximise. Both go through the grant check.
  document.addEventListener("mousedown", function (e) {
    if (e.button !== 0 || !(e.target instanceof Element)) return;
    if (!e.target.hasAttribute("data-quorvane-drag-region")) return;
    e.preventDefault();
    invoke(e.detail === 2 ? "window.toggle_maximize" : "window.start_dragging", {}).catch(function () {});
  }, true);
  connect();
})();
)JS";

}  // namespace

struct BridgeHost::Pending {
  CommandRequest req;
  Responder respond;
  std::optional<std::string> error;  // a refusal decided before the command runs
  bool ready = false;                // the arguments are parsed
};

namespace {

// Reads a request's arguments, or says why they are refused. A failed allocation says nothing
// of the arguments: it leaves here, and the command is answered that they could not be read.
void parse_args(CommandRequest& req, const std::string& args, std::optional<std::string>& error) {
  if (json_nesting_exceeds(args, kMaxPageJsonDepth)) {
    error = "argumentos do comando " + req.command + " com mais de " + std::to_string(kMaxPageJsonDepth) +
            " níveis de aninhamento";
    return;
  }
  try {
    // Support switch: large arguments fail to be read as a failed allocation in the parser would.
    if (args.size() > BridgeHost::kInlineParseBytes && forced_failure("bridge-args")) throw std::bad_alloc();
    req.args = nlohmann::json::parse(args);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    error = "argumentos inválidos para o comando " + req.command;
    return;
  }
  if (!req.args.is_object()) error = "argumentos inválidos para o comando " + req.command;
}

std::string unreadable_args(const std::string& command, const std::string& why) {
  return "argumentos do comando " + command + " não puderam ser lidos: " + why;
}

using Reply = std::shared_ptr<QPromise<QString>>;

// The page's reply. Its waiter, the web channel, lives on the event loop: a reply let go
// unfinished (which tells the waiter) is let go there, and never once the App has ended.
Reply new_reply(std::shared_ptr<LoopPost> loop) {
  return Reply(new QPromise<QString>, [loop = std::move(loop)](QPromise<QString>* promise) {
    if (promise->future().isFinished()) {
      delete promise;
      return;
    }
    try {
      loop->post([promise] { delete promise; });
    } catch (...) {
    }
  });
}

// Hands an answer to the page one piece per turn of the event loop; the last
// piece is the request's reply.
void send_answer(QPointer<BridgeHost> self, const std::shared_ptr<LoopPost>& loop, int id, const Reply& reply, bool ok,
                 std::shared_ptr<const std::string> text, size_t at) {
  if (!self) return;
  const size_t left = text->size() - at;
  if (left <= size_t(BridgeHost::kPieceBytes)) {
    QString last = QString::fromUtf8(text->data() + at, qsizetype(left));
    last.prepend(QLatin1Char(ok ? '+' : '-'));
    reply->addResult(std::move(last));
    reply->finish();
    return;
  }
  size_t end = at + BridgeHost::kPieceBytes;
  while (end > at + 1 && (static_cast<unsigned char>((*text)[end]) & 0xC0) == 0x80) --end;  // whole characters
  emit self->responsePart(id, QString::fromUtf8(text->data() + at, qsizetype(end - at)));
  loop->post([self, loop, id, reply, ok, text, end] { send_answer(self, loop, id, reply, ok, text, end); });
}

}  // namespace

BridgeHost::BridgeHost(App& app, ShellWindow& window) : QObject(&window), app_(app), window_(window) {}

BridgeHost::~BridgeHost() = default;

QString BridgeHost::bootstrap_script(const std::string& label) {
  const QString quoted = QString::fromUtf8(nlohmann::json(label).dump());
  return web_channel_library() + QString::fromUtf8(kBootstrap).replace(QStringLiteral("__LABEL__"), quoted);
}

bool BridgeHost::request_is_local() const {
  const QUrl url = window_.page() ? window_.page()->url() : QUrl();
  return url.scheme() == App::kScheme && url.host() == App::kHost;
}

void BridgeHost::attached() {
  ++document_;
  window_.listened.clear();
  // What the last document left half-sent or waiting is not answered to the new one.
  parts_.clear();
  parts_bytes_ = 0;
  queue_.clear();
}

void BridgeHost::requestPart(int id, const QString& part) {
  std::string& text = parts_[id];
  if (!text.empty() && text[0] == '\0') return;  // already refused
  const std::string bytes = part.toStdString();
  if (parts_bytes_ + bytes.size() > kMaxPendingArgBytes) {
    // Too much: the pieces are dropped and the request will be refused.
    parts_bytes_ -= text.size();
    std::string(1, '\0').swap(text);  // no JSON text starts with NUL
    return;
  }
  text += bytes;
  parts_bytes_ += bytes.size();
}

QFuture<QString> BridgeHost::request(int id, const QString& command, const QString& args_json) {
  // Every request is answered exactly once, as it was asked: whatever a command
  // hands back, printing it for the page may not fail. The printing happens on
  // the thread that answers, and the text reaches the page in pieces.
  QPointer<BridgeHost> self(this);
  auto reply = new_reply(app_.loop_post());
  reply->start();
  QFuture<QString> answer = reply->future();
  auto p = std::make_shared<Pending>();
  // Answers may come from other threads, after the App has ended: they hold its loop, not it.
  p->respond = [self, loop = app_.loop_post(), id, reply, answered = std::make_shared<std::atomic<bool>>(false)](
                   bool ok, nlohmann::json value) {
    if (answered->exchange(true)) return;
    auto text = std::make_shared<std::string>();
    try {
      *text = page_json_text(value);
    } catch (const std::exception& e) {
      ok = false;
      *text = page_json_text("resposta impossível de enviar à página: " + std::string(e.what()));
    }
    value = nullptr;
    loop->post([self, loop, id, reply, ok, text] { send_answer(self, loop, id, reply, ok, text, 0); });
  };
  p->req.command = command.toStdString();
  p->req.window_label = window_.label();

  std::string args;
  if (auto it = parts_.find(id); it != parts_.end()) {
    args.swap(it->second);
    parts_.erase(it);
    if (!args.empty() && args[0] == '\0') {
      p->error = "argumentos do comando " + p->req.command + " excedem " +
                 std::to_string(kMaxPendingArgBytes / (1024 * 1024)) + " MiB";
      args.clear();
    } else {
      parts_bytes_ -= args.size();
    }
  }
  if (!p->error) args += args_json.toStdString();
  queue_.push_back(p);
  if (p->error || args.size() <= kInlineParseBytes) {
    try {
      if (!p->error) parse_args(p->req, args, p->error);
    } catch (...) {
      p->error = unreadable_args(p->req.command, failure_text(std::current_exception()));
    }
    p->ready = true;
    pump();
    return answer;
  }
  // Large arguments are read off the event loop; requests behind them wait their turn.
  auto parsed = [self, loop = app_.loop_post(), p] {
    loop->post([self, p] {
      p->ready = true;
      if (self) self->pump();
    });
  };
  run_pooled(
      "bridge's argument task",
      [p, parsed, args = std::make_shared<std::string>(std::move(args))] {
        parse_args(p->req, *args, p->error);
        std::string().swap(*args);
        parsed();
      },
      [p, parsed](const std::string& why) {
        p->error = unreadable_args(p->req.command, why);
        parsed();
      });
  return answer;
}

void BridgeHost::pump() {
  while (!queue_.empty() && queue_.front()->ready) {
    auto p = queue_.front();
    queue_.pop_front();
    dispatch(*p);
  }
}

void BridgeHost::dispatch(Pending& p) {
  if (p.error) {
    p.respond(false, *p.error);
    return;
  }
  const GrantDecision decision = app_.context().grants.check(p.req.command, p.req.window_label, request_is_local());
  if (!decision.allowed) {
    p.respond(false, decision.error);
    return;
  }
  p.req.scope = decision.scope;
  app_.handle_request(p.req, p.respond);
}

}  // namespace quorvane_lib

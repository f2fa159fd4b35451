#include "shell/bridge_host.h"

#include <QFile>
#include <QJsonDocument>
#include <QPromise>
#include <QWebEnginePage>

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
  var queue = [], host = null, handlers = [];
  // One message each way: the answer comes back as the reply to the call itself.
  function send(m) {
    host.request(m[0], m[1]).then(function (text) {
      var answer = typeof text === "string" ? JSON.parse(text) : null;
      if (!Array.isArray(answer)) { m[3](new Error("resposta do comando " + m[0] + " perdida")); return; }
      (answer[0] ? m[2] : m[3])(answer[1]);
    }, function () { m[3](new Error("resposta do comando " + m[0] + " perdida")); });
  }
  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var m = [String(command), JSON.stringify(args === undefined ? {} : args), resolve, reject];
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
      host.event.connect(function (name, payload) {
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

BridgeHost::BridgeHost(App& app, ShellWindow& window) : QObject(&window), app_(app), window_(window) {}

QString BridgeHost::bootstrap_script(const std::string& label) {
  const QString quoted = QString::fromUtf8(nlohmann::json(label).dump());
  return web_channel_library() + QString::fromUtf8(kBootstrap).replace(QStringLiteral("__LABEL__"), quoted);
}

bool BridgeHost::request_is_local() const {
  const QUrl url = window_.page() ? window_.page()->url() : QUrl();
  return url.scheme() == App::kScheme && url.host() == App::kHost;
}

void BridgeHost::attached() { window_.listened.clear(); }

QFuture<QString> BridgeHost::request(const QString& command, const QString& args_json) {
  // Every request is answered exactly once, as it was asked: whatever a command hands
  // back, printing it for the page may not fail.
  auto answer = std::make_shared<QPromise<QString>>();
  answer->start();
  QFuture<QString> future = answer->future();
  auto answered = std::make_shared<bool>(false);
  Responder respond = [answer, answered, app = &app_](bool ok, nlohmann::json value) {
    std::string text;
    try {
      text = page_json_text(value);
    } catch (const std::exception& e) {
      ok = false;
      text = page_json_text("resposta impossível de enviar à página: " + std::string(e.what()));
    }
    const QString reply = QString::fromStdString(std::string(ok ? "[true," : "[false,") + text + "]");
    app->post([answer, answered, reply] {
      if (*answered) return;
      *answered = true;
      answer->addResult(reply);
      answer->finish();
    });
  };

  CommandRequest req;
  req.command = command.toStdString();
  req.window_label = window_.label();
  const std::string args = args_json.toStdString();
  if (json_nesting_exceeds(args, kMaxPageJsonDepth)) {
    respond(false, "argumentos do comando " + req.command + " com mais de " + std::to_string(kMaxPageJsonDepth) +
                       " níveis de aninhamento");
    return future;
  }
  try {
    req.args = nlohmann::json::parse(args);
  } catch (const std::exception&) {
    respond(false, "argumentos inválidos para o comando " + req.command);
    return future;
  }
  if (!req.args.is_object()) {
    respond(false, "argumentos inválidos para o comando " + req.command);
    return future;
  }
  const GrantDecision decision = app_.context().grants.check(req.command, req.window_label, request_is_local());
  if (!decision.allowed) {
    respond(false, decision.error);
    return future;
  }
  req.scope = decision.scope;
  app_.handle_request(req, std::move(respond));
  return future;
}

}  // namespace quorvane_lib

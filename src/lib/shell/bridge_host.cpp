#include "shell/bridge_host.h"

#include <QFile>
#include <QJsonDocument>
#include <QPointer>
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
  var seq = 0, pending = {}, queue = [], host = null, handlers = [];
  function send(m) { host.request(m[0], m[1], m[2]); }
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
      host.response.connect(function (id, ok, value) {
        var p = pending[id];
        if (!p) return;
        delete pending[id];
        (ok ? p.resolve : p.reject)(parse(value));
      });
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

void BridgeHost::request(int id, const QString& command, const QString& args_json) {
  // Every request is answered exactly as it was asked: whatever a command hands
  // back, printing it for the page may not fail.
  QPointer<BridgeHost> self(this);
  Responder respond = [self, app = &app_, id](bool ok, nlohmann::json value) {
    QString text;
    try {
      text = QString::fromStdString(page_json_text(value));
    } catch (const std::exception& e) {
      ok = false;
      text = QString::fromStdString(page_json_text("resposta impossível de enviar à página: " + std::string(e.what())));
    }
    app->post([self, id, ok, text] {
      if (self) emit self->response(id, ok, text);
    });
  };

  CommandRequest req;
  req.command = command.toStdString();
  req.window_label = window_.label();
  const std::string args = args_json.toStdString();
  if (json_nesting_exceeds(args, kMaxPageJsonDepth)) {
    respond(false, "argumentos do comando " + req.command + " com mais de " + std::to_string(kMaxPageJsonDepth) +
                       " níveis de aninhamento");
    return;
  }
  try {
    req.args = nlohmann::json::parse(args);
  } catch (const std::exception&) {
    respond(false, "argumentos inválidos para o comando " + req.command);
    return;
  }
  if (!req.args.is_object()) {
    respond(false, "argumentos inválidos para o comando " + req.command);
    return;
  }
  const GrantDecision decision = app_.context().grants.check(req.command, req.window_label, request_is_local());
  if (!decision.allowed) {
    respond(false, decision.error);
    return;
  }
  req.scope = decision.scope;
  app_.handle_request(req, std::move(respond));
}

}  // namespace quorvane_lib

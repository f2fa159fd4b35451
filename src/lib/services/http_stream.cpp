/*
 * Runs a GET through Qt's network stack and hands the body to callbacks in chunks. get_streamed
 * builds one shared state, starts the overall deadline and calls send, which checks the address
 * and connects the reply's signals. Their handlers judge the status in settle_status, which calls
 * send again for a redirect, and pass body bytes on through drain. Success, error and timeout all
 * end in finish, which reports the first outcome and ignores later ones. The handlers and the
 * timer keep the state alive.
 */
#include "services/http_stream.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <memory>

#include "services/http_service.h"
#include "shell/app.h"

namespace quorvane_lib {

namespace {

// The count goes up before it is compared, so ten redirects are followed and the eleventh ends the
// request.
constexpr int kMaxRedirects = 10;
// What Qt may hold of a body before it is read: the rest waits in the socket.
constexpr qint64 kReadBuffer = 1024 * 1024;

std::string duration_text(int ms) {
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
}

struct Get {
  App* app = nullptr;
  QNetworkAccessManager* nam = nullptr;
  StreamedGet r;
  int redirects = 0;
  bool done = false;
  bool started = false;
  int64_t received = 0;
  std::optional<int64_t> length;
  // Neither pointer owns its object, and both turn null if Qt deletes it first, for example along
  // with the network manager.
  QPointer<QNetworkReply> reply;
  QPointer<QTimer> deadline;
};

void send(const std::shared_ptr<Get>& g, const QUrl& url);

// Our handlers are tied to a watcher object of each reply, never to the reply itself:
// cutting every connection of the reply would cut Qt's own line to its HTTP thread too,
// and the abort would then never reach the connection, which stays taken (with its read
// buffer full) for the rest of the session.
QObject* watcher_of(QNetworkReply* reply) { return reply->findChild<QObject*>(QStringLiteral("quorvane-watcher")); }

// The disconnect comes before abort because abort emits finished, and our own handler would take
// that for a network failure.
void drop_reply(QNetworkReply* reply) {
  if (QObject* watcher = watcher_of(reply)) QObject::disconnect(reply, nullptr, watcher, nullptr);
  reply->abort();
  reply->deleteLater();
}

// done is set first so that a signal or callback arriving during the teardown can't report a
// second outcome. on_done runs last, when the timer and the reply are already given up.
void finish(const std::shared_ptr<Get>& g, std::optional<std::string> error) {
  if (g->done) return;
  g->done = true;
  if (g->deadline) g->deadline->deleteLater();
  if (g->reply) {
    QNetworkReply* reply = g->reply;
    g->reply = nullptr;
    drop_reply(reply);
  }
  if (g->r.on_done) g->r.on_done(std::move(error));
}

int status_of(QNetworkReply* reply) {
  const QVariant s = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  return s.isValid() ? s.toInt() : 0;
}

bool is_redirect(QNetworkReply* reply) {
  const int code = status_of(reply);
  // A 3xx without a valid target, such as a plain 304, is no redirect and ends as an error in
  // settle_status.
  return code >= 300 && code < 400 && reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl().isValid();
}

// Acts on the status as soon as it is known: a redirect is followed and an
// error status ends the request, both without reading a byte of their bodies.
// False when the request went elsewhere or ended.
bool settle_status(const std::shared_ptr<Get>& g, QNetworkReply* reply, const QUrl& url) {
  const int code = status_of(reply);
  if (code == 0 || (code >= 200 && code < 300)) return true;
  if (is_redirect(reply)) {
    const QUrl next = url.resolved(reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl());
    g->reply = nullptr;
    drop_reply(reply);
    if (++g->redirects > kMaxRedirects) {
      finish(g, "demasiados redireccionamentos a partir de " + shown_url(url));
      return false;
    }
    // The new address goes through the allow-list check again. The deadline timer keeps running
    // across redirects, while the idle timeout starts afresh with the new request.
    send(g, next);
    return false;
  }
  finish(g, "o servidor respondeu " + std::to_string(code) + " a " + shown_url(url));
  return false;
}

// Passes on whatever body bytes have arrived for a success status.
void drain(const std::shared_ptr<Get>& g, QNetworkReply* reply) {
  const int code = status_of(reply);
  if (code < 200 || code >= 300) return;
  if (!g->started) {
    // Set before the callback so that on_start runs once, however often drain is entered.
    g->started = true;
    const QVariant len = reply->header(QNetworkRequest::ContentLengthHeader);
    if (len.isValid() && len.toLongLong() >= 0) g->length = len.toLongLong();
    if (g->r.on_start) {
      if (auto error = g->r.on_start(g->length)) {
        finish(g, std::move(error));
        return;
      }
    }
    if (g->done) return;
  }
  while (!g->done && reply->bytesAvailable() > 0) {
    const QByteArray chunk = reply->read(256 * 1024);
    if (chunk.isEmpty()) break;
    g->received += chunk.size();
    // Checked before the chunk is handed on: with 100 bytes announced and 60 received, a chunk of
    // 50 makes 110 and none of it reaches on_data.
    if (g->length && g->received > *g->length) {
      finish(g, "o servidor enviou mais dados do que anunciou");
      return;
    }
    if (g->r.on_data) {
      if (auto error = g->r.on_data(chunk)) {
        finish(g, std::move(error));
        return;
      }
    }
  }
}

void send(const std::shared_ptr<Get>& g, const QUrl& url) {
  if (!g->app->context().grants.url_allowed(g->r.scope, url)) {
    finish(g, "url não permitida: " + shown_url(url));
    return;
  }
  QNetworkRequest req(url);
  // Qt could otherwise follow a redirect by itself and connect to an address the allow-list never
  // saw.
  req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  if (g->r.idle_timeout_ms > 0) req.setTransferTimeout(g->r.idle_timeout_ms);
  QNetworkReply* reply = g->nam->get(req);
  reply->setReadBufferSize(kReadBuffer);
  g->reply = reply;
  // As a child of the reply it dies with it, which also releases the handlers' hold on the state.
  auto* watcher = new QObject(reply);
  watcher->setObjectName(QStringLiteral("quorvane-watcher"));
  QObject::connect(reply, &QNetworkReply::metaDataChanged, watcher, [g, reply, url] {
    if (!g->done && g->reply == reply) settle_status(g, reply, url);
  });
  QObject::connect(reply, &QIODevice::readyRead, watcher, [g, reply, url] {
    if (g->done || g->reply != reply || !settle_status(g, reply, url)) return;
    drain(g, reply);
  });
  // An empty body brings no readyRead, so for such an answer on_start runs from the drain call
  // below.
  QObject::connect(reply, &QNetworkReply::finished, watcher, [g, reply, url] {
    if (g->done || g->reply != reply) return;
    const int code = status_of(reply);
    if (code == 0) {
      reply->deleteLater();
      g->reply = nullptr;
      // Our own aborts are disconnected beforehand, so a cancellation seen here is taken for the
      // transfer timeout.
      const bool idle =
          reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError;
      finish(g, idle && g->r.idle_timeout_ms > 0
                    ? "sem resposta de " + shown_url(url) + " há " + duration_text(g->r.idle_timeout_ms)
                    : "falha de rede em " + shown_url(url) + ": " + network_error_text(reply->error()));
      return;
    }
    if (!settle_status(g, reply, url)) return;
    // Bytes can still be buffered when finished arrives; they must be passed on before the totals
    // are compared.
    drain(g, reply);
    if (g->done) return;
    reply->deleteLater();
    g->reply = nullptr;
    if (reply->error() != QNetworkReply::NoError) {
      finish(g, "a transferência de " + shown_url(url) + " foi interrompida (" + std::to_string(g->received) +
                    " bytes recebidos): " + network_error_text(reply->error()));
      return;
    }
    if (g->length && g->received != *g->length) {
      finish(g, "a transferência de " + shown_url(url) + " ficou incompleta (" + std::to_string(g->received) + " de " +
                    std::to_string(*g->length) + " bytes)");
      return;
    }
    finish(g, std::nullopt);
  });
}

}  // namespace

// on_done can run before this returns: when the client is missing, the address is invalid or the
// allow-list refuses it. Callers need their state ready beforehand.
void get_streamed(App& app, StreamedGet request) {
  auto g = std::make_shared<Get>();
  g->app = &app;
  g->r = std::move(request);
  for (Service* s : app.services())
    if (auto* http = dynamic_cast<HttpService*>(s)) g->nam = http->network();
  if (!g->nam) {
    finish(g, std::string("o cliente HTTP não está disponível"));
    return;
  }
  if (!g->r.url.isValid() || g->r.url.scheme().isEmpty()) {
    finish(g, "url inválida: " + shown_url(g->r.url));
    return;
  }
  if (g->r.deadline_ms > 0) {
    // The timer's handler holds the state, and finish lets go of it by deleting the timer.
    auto* timer = new QTimer(g->nam);
    timer->setSingleShot(true);
    g->deadline = timer;
    const int ms = g->r.deadline_ms;
    QObject::connect(timer, &QTimer::timeout, timer,
                     [g, ms] { finish(g, "o pedido excedeu o tempo limite de " + duration_text(ms)); });
    timer->start(ms);
  }
  send(g, g->r.url);
}

}  // namespace quorvane_lib

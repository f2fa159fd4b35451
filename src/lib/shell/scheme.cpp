/*
 * Answers the web engine's requests for the application's pages from assets held in memory.
 * register_app_scheme makes the scheme known to the engine. From then on requestStarted checks the
 * host, looks the path up among the assets, decompresses the match and replies with it, and a step
 * that fails ends the job with an error instead.
 */
#include "shell/scheme.h"

#include <QBuffer>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "shell/app.h"

namespace quorvane_lib {

void register_app_scheme() {
  QWebEngineUrlScheme scheme(App::kScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  // Secure so the pages get getUserMedia and WebRTC; not Local, or WebSocket
  // handshakes from the pages would carry "Origin: null".
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
  QWebEngineUrlScheme::registerScheme(scheme);
}

AppSchemeHandler::AppSchemeHandler(EmbeddedAssetSet assets, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), assets_(assets) {}

void AppSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (url.host() != App::kHost) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  QString path = url.path();
  if (path.isEmpty() || path == "/") path = "/index.html";
  const EmbeddedAsset* asset = assets_.find(path.toStdString());
  if (!asset) {
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  auto bytes = decompress_asset(*asset);
  if (!bytes) {
    job->fail(QWebEngineUrlRequestJob::RequestFailed);
    return;
  }
  // The job is the buffer's parent, so the buffer outlives this call and goes when the job does.
  auto* buffer = new QBuffer(job);
  buffer->setData(QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())));
  buffer->open(QIODevice::ReadOnly);
  job->reply(QByteArray(content_type_for(asset->path)), buffer);
}

}  // namespace quorvane_lib

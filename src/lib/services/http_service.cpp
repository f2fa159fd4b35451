#include "services/http_service.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <memory>

#include "shell/app.h"

namespace quorvane_lib {

namespace {

using json = nlohmann::json;
constexpr int kMaxRedirects = 10;

struct Fetch {
  App* app;
  QNetworkAccessManager* nam;
  uint64_t scope;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  int timeout_ms;
  Responder respond;
  int redirects = 0;
};

std::string transport_error(const QUrl& url, const QString& detail) {
  return "error sending request for url (" + url.toString().toStdString() + "): " + detail.toStdString();
}

void send(std::shared_ptr<Fetch> f, const QUrl& url) {
  if (!f->app->context().grants.url_allowed(f->scope, url.toString().toStdString())) {
    f->respond(false, "url não permitida: " + url.toString().toStdString());
    return;
  }
  QNetworkRequest req(url);
  req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  if (f->timeout_ms > 0) req.setTransferTimeout(f->timeout_ms);
  for (const auto& [k, v] : f->headers) req.setRawHeader(QByteArray::fromStdString(k), QByteArray::fromStdString(v));
  const QByteArray payload = f->body ? QByteArray::fromStdString(*f->body) : QByteArray();
  QNetworkReply* reply = f->nam->sendCustomRequest(req, QByteArray::fromStdString(f->method), payload);
  QObject::connect(reply, &QNetworkReply::finished, reply, [f, reply, url] {
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
      f->respond(false, transport_error(url, reply->errorString()));
      return;
    }
    const int code = status.toInt();
    const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (code >= 300 && code < 400 && location.isValid()) {
      if (++f->redirects > kMaxRedirects) {
        f->respond(false, transport_error(url, QStringLiteral("too many redirects")));
        return;
      }
      if (code == 303 || ((code == 301 || code == 302) && f->method == "POST")) {
        f->method = "GET";
        f->body.reset();
      }
      send(f, url.resolved(location));
      return;
    }
    json headers = json::array();
    for (const auto& [k, v] : reply->rawHeaderPairs())
      headers.push_back({k.toLower().toStdString(), v.toStdString()});
    f->respond(true, {{"status", code},
                      {"statusText", reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString()},
                      {"url", url.toString().toStdString()},
                      {"headers", headers},
                      {"body", reply->readAll().toStdString()}});
  });
}

}  // namespace

bool HttpService::init(App& app) {
  nam_ = new QNetworkAccessManager(&app);
  return true;
}

void HttpService::add_commands(CommandTable& t) {
  t["http.fetch"] = [this](App& app, const CommandRequest& req, Responder respond) {
    auto f = std::make_shared<Fetch>();
    f->app = &app;
    f->nam = nam_;
    f->respond = std::move(respond);
    if (!req.scope) {
      f->respond(false, std::string("url não permitida: nenhuma lista de endereços para esta janela"));
      return;
    }
    f->scope = *req.scope;
    const QUrl url(QString::fromStdString(string_arg(req, "url")), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
      f->respond(false, "url inválida: " + req.args["url"].get<std::string>());
      return;
    }
    f->method = "GET";
    if (auto m = req.args.find("method"); m != req.args.end() && m->is_string()) f->method = m->get<std::string>();
    if (auto h = req.args.find("headers"); h != req.args.end() && h->is_array()) {
      for (const auto& pair : *h)
        if (pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string())
          f->headers.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
    }
    if (auto b = req.args.find("body"); b != req.args.end() && b->is_string()) f->body = b->get<std::string>();
    f->timeout_ms = 0;
    if (auto c = req.args.find("connectTimeout"); c != req.args.end() && c->is_number()) f->timeout_ms = c->get<int>();
    send(f, url);
  };
}

}  // namespace quorvane_lib

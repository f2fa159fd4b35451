#include "services/http_service.h"

#include <sodium.h>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <memory>
#include <new>

#include "base/log_text.h"
#include "base/panic.h"
#include "services/proxy_cache.h"
#include "shell/app.h"

namespace quorvane_lib {

namespace {
constexpr size_t kShownUrlBytes = 512;
}  // namespace

std::string shown_url(const QUrl& url) {
  const QUrl bare = url.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
  return log_text(bare.toString().toStdString(), kShownUrlBytes);
}

std::string shown_url_text(std::string_view text) {
  text = text.substr(0, text.find_first_of("?#"));
  const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(std::min<size_t>(text.size(), 4096))));
  if (url.isValid() && !url.userInfo().isEmpty()) return shown_url(url);
  return log_text(text, kShownUrlBytes);
}

std::string network_error_text(int code) {
  switch (static_cast<QNetworkReply::NetworkError>(code)) {
    case QNetworkReply::ConnectionRefusedError: return "a ligação foi recusada pelo servidor";
    case QNetworkReply::RemoteHostClosedError: return "a ligação foi fechada pelo servidor";
    case QNetworkReply::HostNotFoundError: return "servidor não encontrado";
    case QNetworkReply::TimeoutError: return "o servidor deixou de responder";
    case QNetworkReply::OperationCanceledError: return "a ligação foi cancelada";
    case QNetworkReply::SslHandshakeFailedError:
      return "falha na ligação segura (TLS): certificado ou negociação recusados";
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError: return "a rede está indisponível";
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError: return "falha no proxy";
    case QNetworkReply::TooManyRedirectsError: return "demasiados redireccionamentos";
    case QNetworkReply::InsecureRedirectError: return "redireccionamento inseguro";
    case QNetworkReply::ProtocolFailure:
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolUnknownError: return "o servidor violou o protocolo HTTP";
    case QNetworkReply::UnknownNetworkError: return "erro de rede desconhecido";
    default: return "erro de rede (código " + std::to_string(code) + ")";
  }
}

namespace http_rules {

namespace {
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}
bool any_of_names(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return iequals(name, n); });
}
}  // namespace

bool is_token(std::string_view s) {
  static constexpr std::string_view extra = "!#$%&'*+-.^_`|~";
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || extra.find(c) != std::string_view::npos;
  });
}

bool is_field_value(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7F);
  });
}

bool is_reserved_header(std::string_view name) {
  if (name.size() >= 6 && iequals(name.substr(0, 6), "proxy-")) return true;
  return any_of_names(
      name, {"host", "connection", "keep-alive", "transfer-encoding", "te", "trailer", "upgrade", "content-length"});
}

bool is_credential_header(std::string_view name) {
  return any_of_names(name, {"authorization", "cookie", "proxy-authorization"});
}

bool is_body_header(std::string_view name) {
  return any_of_names(name, {"content-type", "content-encoding", "content-language", "content-location"});
}

bool same_origin(const QUrl& a, const QUrl& b) {
  const auto port = [](const QUrl& u) { return u.port(u.scheme() == "https" ? 443 : u.scheme() == "http" ? 80 : -1); };
  return a.scheme() == b.scheme() && a.host() == b.host() && port(a) == port(b);
}

}  // namespace http_rules

namespace {

using json = nlohmann::json;
constexpr int kMaxRedirects = 10;
constexpr qsizetype kInlineAnswerBytes = 64 * 1024;
// The longest bound a page may set on a whole request, and the longest name it may give one.
constexpr double kMaxRequestBoundMs = 10 * 60 * 1000;
constexpr size_t kMaxRequestIdBytes = 128;

}  // namespace

struct HttpService::Fetch {
  App* app;
  QNetworkAccessManager* nam;
  uint64_t scope;
  std::string method;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  int timeout_ms;
  Responder respond;
  int redirects = 0;
  QUrl url;                       // the hop in flight
  QPointer<QNetworkReply> reply;  // its reply, while it runs
  bool ended = false;             // given up: nothing more goes out
};

namespace {

using Fetch = HttpService::Fetch;

void send(std::shared_ptr<Fetch> f, const QUrl& url);

bool is_redirect_code(int code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

// The page recognises a request that never got an answer by "error sending request".
std::string transport_error(const QUrl& url, const std::string& detail) {
  return "error sending request for url (" + shown_url(url) + "): " + detail;
}

void drop_headers(Fetch& f, bool (*which)(std::string_view)) {
  std::erase_if(f.headers, [which](const auto& h) { return which(h.first); });
}

// Follows a redirect as browsers do, except that a body never leaves its origin.
void redirect(const std::shared_ptr<Fetch>& f, const QUrl& from, const QUrl& to, int code) {
  if (++f->redirects > kMaxRedirects) {
    f->respond(false, transport_error(from, "demasiados redireccionamentos"));
    return;
  }
  const bool cross = !http_rules::same_origin(from, to);
  if ((code == 303 && f->method != "HEAD") || ((code == 301 || code == 302) && f->method == "POST")) {
    f->method = "GET";
    f->body.reset();
    drop_headers(*f, http_rules::is_body_header);
  } else if (cross && f->body) {
    f->respond(false,
               "redirecionamento não seguido: o pedido com corpo iria para outra origem (" + shown_url(to) + ")");
    return;
  }
  if (cross) drop_headers(*f, http_rules::is_credential_header);
  send(f, to);
}

// Everything of the answer but its body, read from the reply on the event loop.
json head_of(QNetworkReply* reply, int code, const QUrl& url) {
  // Header bytes are Latin-1, as the page's own fetch reads them.
  json headers = json::array();
  for (const auto& [k, v] : reply->rawHeaderPairs())
    headers.push_back({QString::fromLatin1(k).toLower().toStdString(), QString::fromLatin1(v).toStdString()});
  return {{"status", code},
          {"statusText", reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString()},
          {"url", url.toString().toStdString()},
          {"headers", headers}};
}

// Encodes the body and answers. A large body is encoded off the event loop, so
// it costs the loop nothing and its bytes are let go as soon as they are
// encoded; a small one is answered at once, without waking another thread.
void answer_off_loop(const std::shared_ptr<Fetch>& f, json head, QByteArray body) {
  const bool small = body.size() <= kInlineAnswerBytes;  // read before the body moves into the answer
  const std::string shown = head.value("url", std::string());
  auto answer = [f, head = std::move(head), body = std::move(body)]() mutable {
    std::string encoded(sodium_base64_ENCODED_LEN(size_t(body.size()), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(encoded.data(), encoded.size(), reinterpret_cast<const unsigned char*>(body.constData()),
                      size_t(body.size()), sodium_base64_VARIANT_ORIGINAL);
    encoded.pop_back();  // the terminating NUL
    body = QByteArray();
    head["bodyBase64"] = std::move(encoded);
    f->respond(true, std::move(head));
  };
  if (small) {
    answer();
    return;
  }
  run_pooled(
      "HTTP client's answer task",
      [answer = std::move(answer)]() mutable {
        if (forced_failure("http-answer")) throw std::bad_alloc();
        answer();
      },
      [f, shown](const std::string& why) {
        f->respond(false, "a resposta de " + shown_url_text(shown) + " não pôde ser entregue: " + why);
      });
}

void send(std::shared_ptr<Fetch> f, const QUrl& url) {
  if (f->ended) return;
  if (!f->app->context().grants.url_allowed(f->scope, url.toString().toStdString())) {
    f->respond(false, "url não permitida: " + shown_url(url));
    return;
  }
  QNetworkRequest req(url);
  req.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  if (f->timeout_ms > 0) req.setTransferTimeout(f->timeout_ms);
  for (const auto& [k, v] : f->headers) req.setRawHeader(QByteArray::fromStdString(k), QByteArray::fromStdString(v));
  const QByteArray payload = f->body ? QByteArray::fromStdString(*f->body) : QByteArray();
  QNetworkReply* reply = f->nam->sendCustomRequest(req, QByteArray::fromStdString(f->method), payload);
  f->url = url;
  f->reply = reply;

  // The body is taken as it arrives, so an answer past the limit is dropped
  // without ever being held whole.
  struct Progress {
    QByteArray body;
    bool done = false;
  };
  auto progress = std::make_shared<Progress>();
  const auto code_of = [](QNetworkReply* r) {
    const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    return status.isValid() ? status.toInt() : 0;
  };
  // Takes what has arrived; false once the answer is past the limit (the page then has its error).
  const auto take = [f, reply, url, progress] {
    const qint64 available = reply->bytesAvailable();
    if (progress->body.size() + available > kMaxAnswerBytes) {
      progress->done = true;
      progress->body.clear();
      f->respond(false, "resposta maior que o limite de 32 MiB: " + shown_url(url));
      return false;
    }
    progress->body += reply->read(available);
    return true;
  };
  // A redirect is followed as soon as its headers are in; its body is never read.
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [f, reply, url, progress, code_of] {
    if (progress->done) return;
    const int code = code_of(reply);
    const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (!is_redirect_code(code) || !location.isValid()) return;
    progress->done = true;
    // Our handlers stand down on `done`; cutting every connection of the reply would also cut
    // Qt's own line to its HTTP thread, and the connection would never be released.
    reply->abort();
    reply->deleteLater();
    redirect(f, url, url.resolved(location), code);
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, progress, take] {
    if (!progress->done && !take()) reply->abort();
  });
  QObject::connect(reply, &QNetworkReply::finished, reply, [f, reply, url, progress, take] {
    reply->deleteLater();
    if (progress->done) return;
    try {
      const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
      if (!status.isValid()) {
        progress->done = true;
        f->respond(false, transport_error(url, network_error_text(reply->error())));
        return;
      }
      if (!take()) return;
      progress->done = true;
      const int code = status.toInt();
      const QUrl location = reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
      if (is_redirect_code(code) && location.isValid()) {
        redirect(f, url, url.resolved(location), code);
        return;
      }
      answer_off_loop(f, head_of(reply, code, url), std::move(progress->body));
    } catch (const std::exception& e) {
      progress->done = true;
      f->respond(false, transport_error(url, log_text(e.what(), 512)));
    }
  });
}

// Ends the request for good: the page is answered now, and a connection still being made is
// dropped, so nothing is sent after the page was told the request failed. Bytes already sent
// cannot be taken back.
void give_up(const std::shared_ptr<Fetch>& f, const std::string& why) {
  if (f->ended) return;
  f->ended = true;
  f->respond(false, transport_error(f->url, why));
  if (f->reply) f->reply->abort();
}

// The page's bound on the whole request, in milliseconds; none when absent or null.
std::optional<int> request_bound(const CommandRequest& req) {
  auto it = req.args.find("timeout");
  if (it == req.args.end() || it->is_null()) return std::nullopt;
  const double ms = it->is_number() ? it->get<double>() : -1;
  if (!(std::isfinite(ms) && ms >= 1 && ms <= kMaxRequestBoundMs))
    throw ArgumentError("comando " + req.command + ": argumento \"timeout\" deve ser um número de 1 a " +
                        std::to_string(static_cast<long long>(kMaxRequestBoundMs)) + " milissegundos");
  return static_cast<int>(std::ceil(ms));
}

// The name the page gave the request, to cancel it by; none when absent or null.
std::optional<std::string> request_id(const CommandRequest& req, bool required) {
  auto it = req.args.find("requestId");
  if (!required && (it == req.args.end() || it->is_null())) return std::nullopt;
  const std::string id = string_arg(req, "requestId");
  if (id.empty() || id.size() > kMaxRequestIdBytes)
    throw ArgumentError("comando " + req.command + ": argumento \"requestId\" deve ter de 1 a " +
                        std::to_string(kMaxRequestIdBytes) + " bytes");
  return id;
}

}  // namespace

bool HttpService::init(App& app) {
  nam_ = new QNetworkAccessManager(&app);
  nam_->setProxyFactory(new CachedProxyFactory());
  return true;
}

void HttpService::add_commands(CommandTable& t) {
  t.add_async("http.fetch", [this](App& app, const CommandRequest& req, Responder respond) {
    auto f = std::make_shared<Fetch>();
    f->app = &app;
    f->nam = nam_;
    // Answered once: a request given up may still hear from its reply or its answer task.
    f->respond = [respond = std::move(respond), answered = std::make_shared<std::atomic<bool>>(false)](bool ok,
                                                                                                       json value) {
      if (!answered->exchange(true)) respond(ok, std::move(value));
    };
    if (!req.scope) {
      f->respond(false, std::string("url não permitida: nenhuma lista de endereços para esta janela"));
      return;
    }
    f->scope = *req.scope;
    const QUrl url(QString::fromStdString(string_arg(req, "url")), QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty()) {
      f->respond(false, "url inválida: " + shown_url_text(req.args["url"].get<std::string>()));
      return;
    }
    f->method = "GET";
    if (auto m = req.args.find("method"); m != req.args.end() && m->is_string()) f->method = m->get<std::string>();
    if (!http_rules::is_token(f->method)) {
      f->respond(false, "método HTTP inválido: " + json(f->method).dump(-1, ' ', true, json::error_handler_t::replace));
      return;
    }
    if (auto h = req.args.find("headers"); h != req.args.end() && !h->is_null()) {
      if (!h->is_array()) throw ArgumentError("comando http.fetch: argumento \"headers\" deve ser uma lista de pares");
      for (const auto& pair : *h) {
        if (!(pair.is_array() && pair.size() == 2 && pair[0].is_string() && pair[1].is_string()))
          throw ArgumentError("comando http.fetch: cabeçalho inválido (deve ser um par de textos)");
        const auto& name = pair[0].get_ref<const std::string&>();
        const auto& value = pair[1].get_ref<const std::string&>();
        const std::string shown = json(name).dump(-1, ' ', true, json::error_handler_t::replace);
        if (!http_rules::is_token(name))
          throw ArgumentError("comando http.fetch: nome de cabeçalho inválido: " + shown);
        if (!http_rules::is_field_value(value))
          throw ArgumentError("comando http.fetch: valor inválido no cabeçalho " + shown);
        if (http_rules::is_reserved_header(name))
          throw ArgumentError("comando http.fetch: cabeçalho não permitido: " + shown);
        f->headers.emplace_back(name, value);
      }
    }
    if (auto b = req.args.find("body"); b != req.args.end() && b->is_string()) f->body = b->get<std::string>();
    // Bytes that are not text come as base64.
    if (auto b = req.args.find("bodyBase64"); b != req.args.end() && b->is_string()) {
      const auto decoded = QByteArray::fromBase64Encoding(QByteArray::fromStdString(b->get<std::string>()),
                                                          QByteArray::AbortOnBase64DecodingErrors);
      if (!decoded) throw ArgumentError("comando http.fetch: argumento \"bodyBase64\" não é base64 válido");
      f->body = decoded.decoded.toStdString();
    }
    f->timeout_ms = 0;
    if (auto c = req.args.find("connectTimeout"); c != req.args.end() && c->is_number()) f->timeout_ms = c->get<int>();
    const std::optional<int> bound = request_bound(req);
    const std::optional<std::string> id = request_id(req, false);
    f->url = url;
    if (id) {
      std::erase_if(in_flight_, [](const auto& entry) { return entry.second.expired(); });
      auto& slot = in_flight_[{req.window_label, *id}];
      if (!slot.expired()) throw ArgumentError("comando http.fetch: já há um pedido em curso com este \"requestId\"");
      slot = f;
    }
    // The page stops waiting at its bound; so does the request, wherever it is.
    if (bound)
      QTimer::singleShot(*bound, nam_, [w = std::weak_ptr<Fetch>(f)] {
        if (auto f = w.lock()) give_up(f, network_error_text(QNetworkReply::TimeoutError));
      });
    send(f, url);
  });
  // The page gave up on a request (its own bound, a sign-out, a closed screen): it ends here too.
  // A request already ended, or never known, is no error.
  t.add("http.fetch_cancel", [this](App&, const CommandRequest& req) {
    const std::string id = *request_id(req, true);
    if (auto it = in_flight_.find({req.window_label, id}); it != in_flight_.end()) {
      if (auto f = it->second.lock()) give_up(f, network_error_text(QNetworkReply::OperationCanceledError));
      in_flight_.erase(it);
    }
    return json(nullptr);
  });
}

}  // namespace quorvane_lib

#pragma once
#include <string_view>

#include "shell/service.h"

class QNetworkAccessManager;
class QUrl;

namespace quorvane_lib {

// Requests made on behalf of the pages. Every address, redirects included, is
// checked against the calling window's allow-list before any connection.
class HttpService : public Service {
 public:
  const char* name() const override { return "http"; }
  bool init(App& app) override;
  void add_commands(CommandTable& table) override;
  // For native callers (see http_stream.h); owned by the application.
  QNetworkAccessManager* network() const { return nam_; }

 private:
  QNetworkAccessManager* nam_ = nullptr;
};

// Answers are read as they arrive and given up past this size.
inline constexpr long long kMaxAnswerBytes = 32LL * 1024 * 1024;

namespace http_rules {
// A method or header name: an HTTP token.
bool is_token(std::string_view s);
// A header value: visible text, spaces, tabs and non-ASCII bytes; no control bytes.
bool is_field_value(std::string_view s);
// Headers the connection owns (Host, hop-by-hop, proxy, length): never set by a page.
bool is_reserved_header(std::string_view name);
// Headers that carry the page's credentials; dropped when a redirect leaves the origin.
bool is_credential_header(std::string_view name);
// Headers that describe a request body; dropped when a redirect turns the request into a GET.
bool is_body_header(std::string_view name);
bool same_origin(const QUrl& a, const QUrl& b);
}  // namespace http_rules

}  // namespace quorvane_lib

#pragma once
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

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

  struct Fetch;

 private:
  QNetworkAccessManager* nam_ = nullptr;
  // The pages' requests that carry a name, by window and name, while they run.
  std::map<std::pair<std::string, std::string>, std::weak_ptr<Fetch>> in_flight_;
};

// The one rule for bodies the transport holds, success or error, on every path:
// read as they arrive and given up past this size. Native callers that only
// stream (http_stream.h) hold none: an error status ends their request at once.
inline constexpr long long kMaxAnswerBytes = 32LL * 1024 * 1024;

// An address as error texts and logs may show it: without its query, fragment
// and user info (tokens travel there), control characters escaped, bounded.
std::string shown_url(const QUrl& url);
// The same for a text that may not even be an address.
std::string shown_url_text(std::string_view text);
// What went wrong with a connection, in the user's words. `code` is a
// QNetworkReply::NetworkError.
std::string network_error_text(int code);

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

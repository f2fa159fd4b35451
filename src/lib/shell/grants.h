#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

class QUrl;

namespace quorvane_lib {

// One grant of a command: which windows may call it, from which origin, and
// (for the HTTP client) which scope of URL patterns applies.
struct GrantEntry {
  std::vector<std::string> windows;   // window-label patterns (exact labels here)
  std::vector<std::string> webviews;  // empty: no restriction
  bool local_origin_only = true;
  std::optional<uint64_t> scope;
};

struct Scope {
  std::vector<nlohmann::ordered_json> allow;  // {"url": pattern}
  std::vector<nlohmann::ordered_json> deny;
};

struct GrantDecision {
  bool allowed = false;
  std::optional<uint64_t> scope;
  std::string error;  // refusal text when not allowed
};

// Resolved capability tables, built once at start from the data under config/.
class Grants {
 public:
  // `data` is the capability document; host names substitute ${MAKER_DOMAIN}
  // and ${PBX_WEB_HOST} in URL patterns. Throws std::runtime_error on malformed
  // data (unknown reference, placeholder, origin or URL pattern).
  static Grants resolve(const nlohmann::ordered_json& data, const std::map<std::string, std::string>& hosts);

  GrantDecision check(std::string_view command_key, std::string_view window_label, bool local_origin) const;
  // The address must match one allowed pattern of the scope and no denied one.
  // Give the HTTP client the same parsed QUrl that was checked.
  bool url_allowed(uint64_t scope, std::string_view url) const;
  bool url_allowed(uint64_t scope, const QUrl& url) const;

  const std::map<std::string, std::vector<GrantEntry>>& allowed() const { return allowed_; }
  const std::map<std::string, std::vector<GrantEntry>>& denied() const { return denied_; }
  const std::map<uint64_t, Scope>& scopes() const { return scopes_; }

 private:
  std::map<std::string, std::vector<GrantEntry>> allowed_;
  std::map<std::string, std::vector<GrantEntry>> denied_;
  std::map<uint64_t, Scope> scopes_;

  // Parsed form of a URL pattern "scheme://host[:port]/path": host is exact or
  // "*.domain" (strict subdomains, any depth); port absent means the scheme's
  // default port only, "*" any port; '*' in the path matches any run of characters.
  struct UrlPattern {
    std::string scheme;
    std::string host;  // lower case; for a wildcard, the domain after "*."
    bool any_subdomain = false;
    bool any_port = false;
    int port = -1;     // -1: the scheme's default port
    std::string path;  // glob
  };
  static UrlPattern parse_pattern(const std::string& text);
  static bool matches(const UrlPattern& pattern, const QUrl& url);
  std::map<uint64_t, std::pair<std::vector<UrlPattern>, std::vector<UrlPattern>>> patterns_;
};

}  // namespace quorvane_lib

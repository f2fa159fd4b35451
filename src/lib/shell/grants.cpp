/*
 * Turns the capability document into lookup tables, then answers from them whether a window may
 * call a command and whether an address lies within a grant's scope. resolve does the parsing: it
 * takes capabilities in identifier order, expands their permission references through a Catalogue,
 * files entries under command keys and finally parses the scopes' URL patterns. An exception on
 * the way leaves the caller with no half-built table. check hands out the scope number of the
 * grant it found, and url_allowed uses that number to find the patterns.
 */
#include "shell/grants.h"

#include <QUrl>

#include <algorithm>
#include <cctype>
#include <set>
#include <stdexcept>

namespace quorvane_lib {

namespace {

using ojson = nlohmann::ordered_json;

// Never returns, so code after a failed check can rely on it, for instance on a pointer being
// non-null.
[[noreturn]] void bad_data(const std::string& what) {
  throw std::runtime_error("dados de permissões inválidos: " + what);
}

// Goes through unsigned char because std::tolower is undefined for negative values, which a plain
// char can hold.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::vector<std::string> string_list(const ojson& obj, const char* key) {
  std::vector<std::string> out;
  // A missing key means an empty list, but a key that is present with another type, null included,
  // throws.
  if (!obj.contains(key)) return out;
  const ojson& list = obj.at(key);
  if (!list.is_array()) bad_data(std::string("\"") + key + "\" não é uma lista");
  for (const auto& item : list) {
    if (!item.is_string()) bad_data(std::string("\"") + key + "\" contém um valor que não é texto");
    out.push_back(item.get<std::string>());
  }
  return out;
}

// Replaces each ${name} by its host. With X mapped to "cd", "a${X}b" has open 1 and close 4, so
// the name is "X", the result "acdb" and the scan goes on at 5. Inserted text is not scanned
// again.
std::string substitute_hosts(const std::string& text, const std::map<std::string, std::string>& hosts) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    const size_t open = text.find("${", i);
    if (open == std::string::npos) {
      out.append(text, i, std::string::npos);
      break;
    }
    const size_t close = text.find('}', open);
    if (close == std::string::npos) bad_data("marcador sem fecho em \"" + text + "\"");
    const std::string name = text.substr(open + 2, close - open - 2);
    const auto it = hosts.find(name);
    // An empty host is refused like an unknown one, as it would silently change what the pattern
    // covers.
    if (it == hosts.end() || it->second.empty()) bad_data("anfitrião desconhecido ${" + name + "}");
    out.append(text, i, open - i);
    out += it->second;
    i = close + 1;
  }
  return out;
}

// Doubles as the list of supported schemes: parse_pattern rejects one that gives -1.
int default_port(const std::string& scheme) {
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  return -1;
}

// '*' matches any run of characters (also none); everything else literally.
bool glob_match(std::string_view pattern, std::string_view text) {
  // star is the last '*' seen and mark the text position up to which it has swallowed characters.
  // For "/a*c" on "/abcc", the star first takes "b", the first "c" matches, the pattern runs out
  // too early, and the star is widened to "bc" so that the last "c" fits.
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // Mismatch: the last star takes one more character and matching resumes behind it. Going
      // back to earlier stars is not needed, since their shortest match leaves the most text for
      // the rest.
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

// The permissions a reference stands for, sets expanded depth-first in their written order.
class Catalogue {
 public:
  // Keeps a reference, and expand() gives out pointers into the same document, so the data must
  // outlive both and stay unchanged.
  explicit Catalogue(const ojson& data) : data_(data) {}

  void expand(const std::string& ref, const std::string& context_service, std::vector<const ojson*>& out,
              std::set<std::string>& open_sets) const {
    std::string service = context_service;
    std::string name = ref;
    // A reference without a colon takes the service of the set it stands in: "read" inside a set
    // of "files" means "files:read". At top level the context is empty, which selects the
    // application's own permissions.
    if (const auto colon = ref.find(':'); colon != std::string::npos) {
      service = ref.substr(0, colon);
      name = ref.substr(colon + 1);
    }
    if (service.empty()) {
      const ojson* perm = find(data_, {"application", "permissions", name});
      if (!perm) bad_data("permissão desconhecida \"" + ref + "\"");
      out.push_back(perm);
      return;
    }
    const ojson* svc = find(data_, {"services", service});
    if (!svc) bad_data("serviço desconhecido em \"" + ref + "\"");
    // Sets are looked up first, so a set hides a permission of the same name in its service.
    if (const ojson* set = find(*svc, {"sets", name})) {
      const std::string key = service + ":" + name;
      // Holds only the sets on the current path, as each is erased once expanded. A set reached
      // through two separate branches is therefore expanded twice, while one that contains itself
      // throws instead of recursing without end.
      if (!open_sets.insert(key).second) bad_data("conjunto circular \"" + key + "\"");
      if (!set->is_array()) bad_data("conjunto \"" + key + "\" não é uma lista");
      for (const auto& member : *set) {
        if (!member.is_string()) bad_data("membro do conjunto \"" + key + "\" não é texto");
        expand(member.get<std::string>(), service, out, open_sets);
      }
      open_sets.erase(key);
      return;
    }
    const ojson* perm = find(*svc, {"permissions", name});
    if (!perm) bad_data("permissão desconhecida \"" + service + ":" + name + "\"");
    // Keyed by the node's address, so service_of() can later tell which prefix the permission's
    // commands need.
    perm_service_[perm] = service;
    out.push_back(perm);
  }

  // Service of a permission found through expand(); empty for the application's own.
  std::string service_of(const ojson* perm) const {
    const auto it = perm_service_.find(perm);
    return it == perm_service_.end() ? std::string() : it->second;
  }

 private:
  // Gives null when a step is missing or its parent is not an object; the caller words the error.
  static const ojson* find(const ojson& root, std::initializer_list<std::string> path) {
    const ojson* node = &root;
    for (const auto& key : path) {
      if (!node->is_object()) return nullptr;
      const auto it = node->find(key);
      if (it == node->end()) return nullptr;
      node = &*it;
    }
    return node;
  }

  const ojson& data_;
  // Mutable because expand() is const yet fills it.
  mutable std::map<const ojson*, std::string> perm_service_;
};

}  // namespace

Grants::UrlPattern Grants::parse_pattern(const std::string& text) {
  UrlPattern p;
  const auto sep = text.find("://");
  if (sep == std::string::npos || sep == 0) bad_data("padrão de URL sem esquema: " + text);
  p.scheme = lower(text.substr(0, sep));
  if (default_port(p.scheme) < 0) bad_data("esquema não suportado no padrão: " + text);
  const auto slash = text.find('/', sep + 3);
  if (slash == std::string::npos) bad_data("padrão de URL sem caminho: " + text);
  std::string authority = text.substr(sep + 3, slash - sep - 3);
  p.path = text.substr(slash);
  // User information and bracketed IPv6 addresses contain colons of their own or hide the host,
  // and the split at the last colon below does not handle them.
  if (authority.find('@') != std::string::npos || authority.find('[') != std::string::npos)
    bad_data("autoridade não suportada no padrão: " + text);
  if (const auto colon = authority.rfind(':'); colon != std::string::npos) {
    const std::string port = authority.substr(colon + 1);
    authority.resize(colon);
    if (port == "*") {
      p.any_port = true;
    } else {
      // At most five digits, so std::stoi cannot overflow; "99999" gets through here and fails the
      // range check.
      if (port.empty() || port.size() > 5 ||
          !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
        bad_data("porta inválida no padrão: " + text);
      p.port = std::stoi(port);
      if (p.port < 1 || p.port > 65535) bad_data("porta inválida no padrão: " + text);
    }
  }
  authority = lower(authority);
  // The authority "*.Lan:8443" ends up as host "lan", port 8443 and any_subdomain. A star anywhere
  // else in the host, or nothing after "*.", is refused below.
  if (authority.rfind("*.", 0) == 0) {
    p.any_subdomain = true;
    authority.erase(0, 2);
  }
  if (authority.empty() || authority.find('*') != std::string::npos) bad_data("anfitrião inválido no padrão: " + text);
  p.host = authority;
  return p;
}

bool Grants::matches(const UrlPattern& pattern, const QUrl& url) {
  const std::string scheme = url.scheme().toStdString();
  if (scheme != pattern.scheme) return false;

  // ACE form, lower case: what the resolver will look up.
  const std::string host = lower(url.host(QUrl::EncodeUnicode).toStdString());
  if (host.empty()) return false;
  if (pattern.any_subdomain) {
    // The leading dot keeps whole labels: "*.lan" accepts "a.lan" and "a.b.lan" but neither "lan"
    // nor "xlan".
    const std::string suffix = "." + pattern.host;
    if (host.size() <= suffix.size() || host.compare(host.size() - suffix.size(), suffix.size(), suffix) != 0)
      return false;
  } else if (host != pattern.host) {
    return false;
  }

  if (!pattern.any_port) {
    // An address without a port counts as using its scheme's default, so for https an explicit 443
    // and none at all are equal.
    const int fallback = default_port(scheme);
    const int port = url.port(fallback);
    const int wanted = pattern.port < 0 ? fallback : pattern.port;
    if (port != wanted) return false;
  }

  // The path is compared percent-encoded, so patterns must be written that way. Query and fragment
  // are not part of it and play no role, and a '*' also runs across slashes.
  std::string path = url.path(QUrl::FullyEncoded).toStdString();
  if (path.empty()) path = "/";
  return glob_match(pattern.path, path);
}

Grants Grants::resolve(const ojson& data, const std::map<std::string, std::string>& hosts) {
  if (!data.is_object()) bad_data("o documento não é um objeto");
  const auto caps_it = data.find("capabilities");
  if (caps_it == data.end() || !caps_it->is_array()) bad_data("falta a lista \"capabilities\"");

  // Pointers into data, so sorting leaves the const document alone. Capabilities with equal
  // identifiers keep their written order.
  std::vector<const ojson*> caps;
  for (const auto& cap : *caps_it) {
    if (!cap.is_object() || !cap.contains("identifier") || !cap.at("identifier").is_string())
      bad_data("capacidade sem identificador");
    caps.push_back(&cap);
  }
  // Identifier order fixes the order of entries and the numbering of scopes.
  std::stable_sort(caps.begin(), caps.end(), [](const ojson* a, const ojson* b) {
    return a->at("identifier").get<std::string>() < b->at("identifier").get<std::string>();
  });

  Grants g;
  Catalogue catalogue(data);
  uint64_t next_scope = 1;

  for (const ojson* cap : caps) {
    const std::string id = cap->at("identifier").get<std::string>();
    // Shared by the whole capability; each command entry below starts as a copy of it.
    GrantEntry base;
    base.windows = string_list(*cap, "windows");
    base.webviews = string_list(*cap, "webviews");
    const std::string origin = cap->value("origin", std::string("local"));
    if (origin != "local") bad_data("origem não suportada na capacidade \"" + id + "\": " + origin);
    base.local_origin_only = true;

    const auto perms_it = cap->find("permissions");
    if (perms_it == cap->end() || !perms_it->is_array()) bad_data("capacidade \"" + id + "\" sem permissões");

    for (const auto& ref : *perms_it) {
      std::string ref_id;
      std::optional<Scope> scope;
      if (ref.is_string()) {
        ref_id = ref.get<std::string>();
      } else if (ref.is_object() && ref.contains("identifier") && ref.at("identifier").is_string()) {
        ref_id = ref.at("identifier").get<std::string>();
        // With neither list the grant carries no scope number. An empty list still creates a
        // scope, and without an allow pattern that scope admits no address.
        if (ref.contains("allow") || ref.contains("deny")) {
          scope.emplace();
          for (const char* side : {"allow", "deny"}) {
            if (!ref.contains(side)) continue;
            if (!ref.at(side).is_array()) bad_data("âmbito \"" + std::string(side) + "\" não é uma lista");
            // Taken by value, because the placeholders are filled in on this copy and not in the
            // document.
            for (ojson value : ref.at(side)) {
              if (!value.is_object() || !value.contains("url") || !value.at("url").is_string())
                bad_data("âmbito sem \"url\" em \"" + ref_id + "\"");
              value["url"] = substitute_hosts(value.at("url").get<std::string>(), hosts);
              (void)parse_pattern(value.at("url").get<std::string>());
              (side[0] == 'a' ? scope->allow : scope->deny).push_back(std::move(value));
            }
          }
        }
      } else {
        bad_data("referência de permissão inválida na capacidade \"" + id + "\"");
      }

      std::vector<const ojson*> perms;
      std::set<std::string> open_sets;
      catalogue.expand(ref_id, "", perms, open_sets);

      for (const ojson* perm : perms) {
        const std::string service = catalogue.service_of(perm);
        // Builds the key that check() is asked with: service "files" and command "read" give
        // "files.read", while an application command keeps its bare name.
        const auto key_of = [&](const std::string& command) {
          return service.empty() ? command : service + "." + command;
        };
        for (const auto& command : string_list(*perm, "allow")) {
          GrantEntry entry = base;
          if (scope) {
            // Each command gets a number of its own: one scoped reference that allows two commands
            // yields scopes 1 and 2 with the same content.
            const uint64_t number = next_scope++;
            g.scopes_[number] = *scope;
            entry.scope = number;
          }
          g.allowed_[key_of(command)].push_back(std::move(entry));
        }
        // A denial uses the plain base entry, so it refuses the command outright whatever scope
        // the reference had.
        for (const auto& command : string_list(*perm, "deny")) g.denied_[key_of(command)].push_back(base);
      }
    }
  }

  // Runs once all scopes are numbered, so patterns_ has the same keys as scopes_. The URLs already
  // have their hosts filled in and were parsed once above.
  for (const auto& [number, scope] : g.scopes_) {
    auto& [allow, deny] = g.patterns_[number];
    for (const auto& v : scope.allow) allow.push_back(parse_pattern(v.at("url").get<std::string>()));
    for (const auto& v : scope.deny) deny.push_back(parse_pattern(v.at("url").get<std::string>()));
  }
  return g;
}

// A matching denial wins over any grant. Otherwise the first entry for the label and origin
// decides, so when several grants fit, capability identifier order chooses the scope.
GrantDecision Grants::check(std::string_view command_key, std::string_view window_label, bool local_origin) const {
  const std::string key(command_key);
  const std::string label(window_label);
  const auto label_matches = [&](const GrantEntry& e) {
    return std::find(e.windows.begin(), e.windows.end(), label) != e.windows.end();
  };
  const auto refuse = [&](const std::string& why) {
    GrantDecision d;
    d.error = why + " \"" + label + "\": " + key;
    return d;
  };

  if (const auto it = denied_.find(key); it != denied_.end()) {
    if (std::any_of(it->second.begin(), it->second.end(), label_matches)) return refuse("comando negado para a janela");
  }
  const auto it = allowed_.find(key);
  if (it == allowed_.end()) return refuse("comando não permitido para a janela");

  // Separates the two refusals: the window has the grant but the page is not local, or the window
  // has no grant at all.
  bool label_seen = false;
  for (const GrantEntry& e : it->second) {
    if (!label_matches(e)) continue;
    label_seen = true;
    if (e.local_origin_only && !local_origin) continue;
    GrantDecision d;
    d.allowed = true;
    d.scope = e.scope;
    return d;
  }
  if (label_seen) return refuse("comando não permitido a uma página externa na janela");
  return refuse("comando não permitido para a janela");
}

bool Grants::url_allowed(uint64_t scope, std::string_view url) const {
  // StrictMode makes malformed text an invalid QUrl, which the other overload refuses, where the
  // tolerant mode would try to repair it.
  return url_allowed(scope, QUrl(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::StrictMode));
}

bool Grants::url_allowed(uint64_t scope, const QUrl& url) const {
  if (!url.isValid() || url.isRelative()) return false;
  const auto it = patterns_.find(scope);
  if (it == patterns_.end()) return false;
  const auto& [allow, deny] = it->second;
  const auto hit = [&](const UrlPattern& p) { return matches(p, url); };
  // One denied pattern outweighs every allowed one.
  return std::any_of(allow.begin(), allow.end(), hit) && std::none_of(deny.begin(), deny.end(), hit);
}

}  // namespace quorvane_lib

#include "shell/grants.h"

#include <QFile>

#include <gtest/gtest.h>

#include <set>

using quorvane_lib::Grants;

// The capability data is a resource of the static library; pull it in.
static void init_config_resource() { Q_INIT_RESOURCE(config); }

namespace {

Grants load() {
  init_config_resource();
  QFile f(":/config/capabilities.json");
  EXPECT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray bytes = f.readAll();
  return Grants::resolve(nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size()),
                         {{"MAKER_DOMAIN", "ombrisel.com.br"}, {"PBX_WEB_HOST", "pbx.ombrisel.com.br"}});
}

const Grants& grants() {
  static const Grants g = load();
  return g;
}

std::set<std::string> prefixed(const std::string& service, std::initializer_list<const char*> names) {
  std::set<std::string> out;
  for (const char* n : names) out.insert(service + "." + n);
  return out;
}

// The commands every window holds through the core set and its own window/http grants.
std::set<std::string> shared_keys() {
  std::set<std::string> keys = {"close_attendance_window", "window.minimize", "window.toggle_maximize", "http.fetch",
                                "http.fetch_cancel",       "tray.is_active"};
  for (auto s :
       {prefixed("app", {"name", "version", "identifier", "shell_version"}),
        prefixed("event", {"emit", "emit_to", "listen", "unlisten"}),
        prefixed("window", {"is_visible", "is_focused", "is_minimized", "is_maximized", "is_decorated", "is_resizable",
                            "title", "inner_size", "outer_size", "outer_position", "scale_factor"})})
    keys.insert(s.begin(), s.end());
  return keys;
}

std::set<std::string> expected_main() {
  std::set<std::string> keys = shared_keys();
  for (const char* app : {"app_version", "updater_manifest_url", "show_window", "hide_window", "minimize_window",
                          "call_debug_log_path", "append_call_debug", "open_call_debug_log", "show_attendance_window",
                          "reposition_attendance_window", "focus_attendance_window", "notify_incoming_call"})
    keys.insert(app);
  for (auto s :
       {prefixed("window", {"close", "hide", "show", "set_focus"}),
        prefixed("notification", {"is_permission_granted", "request_permission", "notify"}),
        prefixed("deep_link", {"get_current"}), prefixed("process", {"exit", "restart"}), prefixed("open", {"open"}),
        prefixed("store", {"load", "get", "set", "has", "delete", "clear", "reset", "keys", "values", "entries",
                           "length", "save", "reload"}),
        prefixed("updater", {"check", "download", "install", "download_and_install"}),
        prefixed("window_state", {"filename", "restore", "save"}), prefixed("credentials", {"get", "set", "delete"})})
    keys.insert(s.begin(), s.end());
  return keys;
}

std::set<std::string> expected_attendance() {
  std::set<std::string> keys = shared_keys();
  keys.insert("window.start_dragging");
  return keys;
}

std::set<std::string> callable_by(const std::string& label) {
  std::set<std::string> out;
  for (const auto& [key, entries] : grants().allowed())
    if (grants().check(key, label, true).allowed) out.insert(key);
  return out;
}

TEST(GrantsTest, EachWindowGetsExactlyItsCommands) {
  EXPECT_EQ(callable_by("main"), expected_main());
  EXPECT_EQ(callable_by("attendance"), expected_attendance());
  EXPECT_TRUE(grants().denied().empty());
}

TEST(GrantsTest, CommandFamiliesPerWindow) {
  struct Row {
    const char* key;
    bool main;
    bool attendance;
  };
  const Row rows[] = {
      {"show_attendance_window", true, false},
      {"close_attendance_window", true, true},
      {"app_version", true, false},
      {"app.version", true, true},
      {"event.emit_to", true, true},
      {"window.outer_position", true, true},
      {"window.toggle_maximize", true, true},
      {"window.minimize", true, true},
      {"window.close", true, false},
      {"window.set_focus", true, false},
      {"window.start_dragging", false, true},
      {"window.set_title", false, false},
      {"window.set_min_size", false, false},
      {"window.set_position", false, false},
      {"window.maximize", false, false},
      {"window.unminimize", false, false},
      {"window.set_always_on_top", false, false},
      {"window.create", false, false},
      {"http.fetch", true, true},
      {"http.fetch_cancel", true, true},
      {"notification.notify", true, false},
      {"deep_link.get_current", true, false},
      {"process.restart", true, false},
      {"open.open", true, false},
      {"store.get", true, false},
      {"updater.check", true, false},
      {"window_state.restore", true, false},
      {"credentials.get", true, false},
      {"webview.create", false, false},
      {"App_version", false, false},
      {"app_version ", false, false},
      {"store", false, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(grants().check(r.key, "main", true).allowed, r.main) << r.key;
    EXPECT_EQ(grants().check(r.key, "attendance", true).allowed, r.attendance) << r.key;
  }
}

TEST(GrantsTest, RefusalsCarryAClearText) {
  const auto d = grants().check("store.get", "attendance", true);
  EXPECT_FALSE(d.allowed);
  EXPECT_EQ(d.error, "comando não permitido para a janela \"attendance\": store.get");
  EXPECT_TRUE(grants().check("app_version", "main", true).error.empty());
}

TEST(GrantsTest, UnknownWindowLabelGetsNothing) {
  for (const char* label : {"", "other", "Main", "main ", "attendance2"})
    EXPECT_TRUE(callable_by(label).empty()) << label;
}

TEST(GrantsTest, PagesNotServedByTheApplicationGetNothing) {
  for (const char* label : {"main", "attendance"}) {
    for (const auto& [key, entries] : grants().allowed()) {
      const auto d = grants().check(key, label, false);
      EXPECT_FALSE(d.allowed) << label << " " << key;
      EXPECT_FALSE(d.error.empty());
    }
  }
}

TEST(GrantsTest, ScopesAreNumberedInResolutionOrder) {
  // Capabilities resolve in identifier order: "attendance" before "default".
  const auto& fetch = grants().allowed().at("http.fetch");
  ASSERT_EQ(fetch.size(), 2u);
  EXPECT_EQ(fetch[0].windows, std::vector<std::string>{"attendance"});
  EXPECT_EQ(fetch[0].scope, 1u);
  EXPECT_EQ(fetch[1].windows, std::vector<std::string>{"main"});
  EXPECT_EQ(fetch[1].scope, 3u);
  EXPECT_EQ(grants().check("http.fetch", "attendance", true).scope, 1u);
  EXPECT_EQ(grants().check("http.fetch_cancel", "attendance", true).scope, 2u);
  EXPECT_EQ(grants().check("http.fetch", "main", true).scope, 3u);
  EXPECT_EQ(grants().check("http.fetch_cancel", "main", true).scope, 4u);
  EXPECT_EQ(grants().check("store.get", "main", true).scope, std::nullopt);

  const auto urls = [](uint64_t n) {
    std::vector<std::string> out;
    for (const auto& v : grants().scopes().at(n).allow) out.push_back(v.at("url").get<std::string>());
    EXPECT_TRUE(grants().scopes().at(n).deny.empty());
    return out;
  };
  // One scope per command of a window, each with that window's list.
  ASSERT_EQ(grants().scopes().size(), 4u);
  EXPECT_EQ(urls(1), (std::vector<std::string>{"https://pbx.ombrisel.com.br/*", "https://*.ombrisel.com.br/*",
                                               "http://localhost:*/*", "http://127.0.0.1:*/*"}));
  EXPECT_EQ(urls(2), urls(1));
  EXPECT_EQ(urls(3), (std::vector<std::string>{"https://pbx.ombrisel.com.br/*", "https://*.ombrisel.com.br/*"}));
  EXPECT_EQ(urls(4), urls(3));

  const auto& close = grants().allowed().at("close_attendance_window");
  ASSERT_EQ(close.size(), 2u);
  EXPECT_EQ(close[0].windows, std::vector<std::string>{"attendance"});
  EXPECT_EQ(close[1].windows, std::vector<std::string>{"main"});
}

TEST(GrantsTest, UrlAllowListOfEachWindow) {
  const uint64_t att = *grants().check("http.fetch", "attendance", true).scope;
  const uint64_t main = *grants().check("http.fetch", "main", true).scope;
  struct Row {
    const char* url;
    bool main;
    bool attendance;
  };
  const Row rows[] = {
      {"https://pbx.ombrisel.com.br/", true, true},
      {"https://pbx.ombrisel.com.br/api/v1/x?y=1#z", true, true},
      {"https://pbx.ombrisel.com.br", true, true},
      {"https://pbx.ombrisel.com.br:443/a", true, true},
      {"HTTPS://API.Ombrisel.COM.br/api", true, true},
      {"https://updates.ombrisel.com.br/quorvane/ombrisel.json", true, true},
      {"https://a.b.ombrisel.com.br/", true, true},
      {"https://pbx.ombrisel.com.br:8443/", false, false},
      {"https://ombrisel.com.br/", false, false},  // the bare domain is not a subdomain
      {"https://xombrisel.com.br/", false, false},
      {"http://api.ombrisel.com.br/", false, false},
      {"wss://api.ombrisel.com.br/", false, false},
      {"https://evil.com/?x=.ombrisel.com.br", false, false},
      {"https://evil.com/#.ombrisel.com.br", false, false},
      {"https://evil.com/.ombrisel.com.br", false, false},
      {"https://ombrisel.com.br.evil.com/", false, false},
      {"https://x.ombrisel.com.br@evil.com/", false, false},
      {"https://x.ombrisel.com.br:443@evil.com/", false, false},
      {"https://evil.com\\@x.ombrisel.com.br/", false, false},
      {"https://api.ombrisel.com.br./", false, false},
      {"http://localhost:5173/auth", false, true},
      {"http://localhost/", false, true},
      {"http://LOCALHOST:1/", false, true},
      {"http://127.0.0.1:45678/x", false, true},
      {"http://127.0.0.1/", false, true},
      {"https://localhost:5173/", false, false},
      {"http://localhost.evil.com/", false, false},
      {"http://127.0.0.1.evil.com/", false, false},
      {"http://[::1]:80/", false, false},
      {"http://0.0.0.0:80/", false, false},
      {"file:///etc/passwd", false, false},
      {"//pbx.ombrisel.com.br/", false, false},
      {"", false, false},
      {"not a url", false, false},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(grants().url_allowed(main, r.url), r.main) << "main " << r.url;
    EXPECT_EQ(grants().url_allowed(att, r.url), r.attendance) << "attendance " << r.url;
  }
  EXPECT_FALSE(grants().url_allowed(99, "https://pbx.ombrisel.com.br/"));
}

TEST(GrantsTest, MalformedDataIsRefusedAtResolution) {
  const auto doc = [](nlohmann::ordered_json ref) {
    return nlohmann::ordered_json{
        {"application", {{"permissions", {{"p", {{"allow", {"x"}}}}}}}},
        {"services", {{"http", {{"permissions", {{"allow-fetch", {{"allow", {"fetch"}}}}}}}}}},
        {"capabilities", {{{"identifier", "c"}, {"windows", {"main"}}, {"permissions", {ref}}}}}};
  };
  const std::map<std::string, std::string> hosts = {{"MAKER_DOMAIN", "m.example"}};
  EXPECT_NO_THROW(Grants::resolve(doc("p"), hosts));
  EXPECT_THROW(Grants::resolve(doc("missing"), hosts), std::runtime_error);
  EXPECT_THROW(Grants::resolve(doc("http:nope"), hosts), std::runtime_error);
  const auto scoped = [&](const char* url) {
    return doc({{"identifier", "http:allow-fetch"}, {"allow", {{{"url", url}}}}});
  };
  EXPECT_NO_THROW(Grants::resolve(scoped("https://*.${MAKER_DOMAIN}/*"), hosts));
  EXPECT_THROW(Grants::resolve(scoped("https://${PBX_WEB_HOST}/*"), hosts), std::runtime_error);
  EXPECT_THROW(Grants::resolve(scoped("https://a*.m.example/*"), hosts), std::runtime_error);
  EXPECT_THROW(Grants::resolve(scoped("ftp://m.example/*"), hosts), std::runtime_error);
  EXPECT_THROW(Grants::resolve(scoped("https://m.example"), hosts), std::runtime_error);
}

}  // namespace

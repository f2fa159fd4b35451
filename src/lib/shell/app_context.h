/*
 * Holds the configuration the shell runs on as plain value structs with defaults on many members,
 * so a builder need only write what departs from them. AppContext gathers the package, window,
 * security and service settings; build_app_context fills it, App keeps it as a member and hands it
 * out read-only, and BridgeHost checks page requests against its grants.
 */
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/embedded_assets.h"
#include "shell/grants.h"

namespace quorvane_lib {

// The label of the application's main window.
inline constexpr const char* kMainWindowLabel = "main";

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::string pre, build;
  static std::optional<SemVer> parse(std::string_view text);
  // Compares all five fields, so 1.0.0+a and 1.0.0+b differ, although build text carries no weight
  // in semantic-version precedence.
  bool operator==(const SemVer&) const = default;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct WindowConfig {
  std::string label;
  bool create = true;
  std::string url;  // page within the application's origin
  double width = 800, height = 600;
  // Unset is distinct from 0, which is a coordinate in its own right.
  std::optional<double> x, y;
  bool center = false;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<std::string> title;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true;
  bool shadow = true;
  bool visible = true;
  bool focus = true, focusable = true;
  bool transparent = false, fullscreen = false, maximized = false;
  bool always_on_top = false, always_on_bottom = false, visible_on_all_workspaces = false;
  bool skip_taskbar = false, content_protected = false;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
  bool use_https_scheme = false;
  bool javascript_disabled = false;
};

struct SecurityConfig {
  std::optional<std::string> csp;      // none
  std::optional<std::string> dev_csp;  // none
  bool freeze_prototype = false;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_protocol_scope;
  bool script_isolation = false;
  std::vector<std::string> capabilities;
};

struct DevSettings {
  std::string dev_url;        // http://localhost:1420/
  std::string frontend_dist;  // ../dist
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;
  PackageInfo package;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  bool tray_configured = false;
  bool global_script_interface = false;
  // The ordered JSON type keeps keys in the order they were inserted instead of sorting them.
  nlohmann::ordered_json plugins;  // service name -> settings
  DevSettings dev;
  std::vector<std::string> bundle_icons;
  std::vector<uint8_t> default_icon_rgba;  // 32 x 32, 8-bit RGBA, rows top to bottom
  // Width times height times 4 has to equal the byte count above: 32 x 32 x 4 = 4096. Both stay 0
  // until build_app_context sets them.
  uint32_t default_icon_width = 0, default_icon_height = 0;
  std::vector<std::string> trusted_ws_origins;
  EmbeddedAssetSet assets;
  Grants grants;
};

// The whole built-in configuration. Needs a deep stack (see run()).
AppContext build_app_context(EmbeddedAssetSet assets);

}  // namespace quorvane_lib

/*
 * Assembles the application's built-in configuration from constants written here, build settings
 * and a capability file compiled in as a Qt resource. build_app_context fills one context from top
 * to bottom and returns it by value, with the helpers above it parsing the version, painting the
 * icon, loading the capabilities and splitting the origin list. When the capability file cannot be
 * opened or parsed an exception leaves the call, so the caller gets no half-filled context.
 */
#include "shell/app_context.h"

#include <QFile>
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "build_settings.h"

// Resources linked from a static library must be registered by hand.
static void init_config_resources() { Q_INIT_RESOURCE(config); }

namespace quorvane_lib {

std::optional<SemVer> SemVer::parse(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // The build part is cut off first because it may itself hold a dash: "1.2.3-rc.1+a-b" gives
  // build "a-b", then pre "rc.1", and leaves "1.2.3" for the numbers.
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    core = core.substr(0, plus);
  }
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
  }
  uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    auto dot = i < 2 ? core.find('.') : core.size();
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    auto piece = core.substr(0, dot);
    if (piece.size() > 1 && piece[0] == '0') return std::nullopt;
    auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), *parts[i]);
    // A number has to be digits to its end and fit 64 bits: overflow arrives as an error code, a
    // trailing letter as an early stop.
    if (ec != std::errc() || ptr != piece.data() + piece.size()) return std::nullopt;
    core = i < 2 ? core.substr(dot + 1) : std::string_view();
  }
  return v;
}

namespace {

// The application's default icon: a green ring on a dark rounded square.
std::vector<uint8_t> default_icon() {
  constexpr int kSize = 32;
  std::vector<uint8_t> px(kSize * kSize * 4);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      uint8_t* p = &px[(y * kSize + x) * 4];
      const double cx = x + 0.5 - 16, cy = y + 0.5 - 16;
      const double r = std::sqrt(cx * cx + cy * cy);
      // Rounds the corners with radius 4 about points 12 from the centre on both axes: pixel (0,
      // 0) lies 4.95 from its point and turns transparent, (1, 1) lies 3.54 and stays.
      const bool corner =
          (std::abs(cx) > 12 && std::abs(cy) > 12) && std::hypot(std::abs(cx) - 12, std::abs(cy) - 12) > 4;
      if (corner) {
        p[0] = p[1] = p[2] = p[3] = 0;
        continue;
      }
      const bool ring = r > 7.5 && r < 11;
      p[0] = ring ? 0x22 : 0x0f;
      p[1] = ring ? 0xc5 : 0x11;
      p[2] = ring ? 0x5e : 0x17;
      p[3] = 0xff;
    }
  }
  return px;
}

nlohmann::ordered_json capability_data() {
  init_config_resources();
  QFile f(":/config/capabilities.json");
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("capability data missing from the executable");
  const QByteArray bytes = f.readAll();
  return nlohmann::ordered_json::parse(bytes.constData(), bytes.constData() + bytes.size());
}

// Spaces around items are trimmed and empty items dropped: "a, ,b," gives "a" and "b".
std::vector<std::string> split_origins(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto comma = text.find(',');
    auto item = text.substr(0, comma);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (!item.empty()) out.emplace_back(item);
    // The last item has no comma after it, and npos + 1 would wrap to 0, leaving the text
    // unshortened and the loop endless.
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace

AppContext build_app_context(EmbeddedAssetSet assets) {
  AppContext ctx;
  ctx.product_name = "Quorvane";
  ctx.version = quorvane_build::kVersion;
  ctx.identifier = "com.ombrisel.quorvane";

  ctx.package.name = "Quorvane";
  ctx.package.version = *SemVer::parse(quorvane_build::kVersion);
  ctx.package.authors = "Helmari Vorantis";
  ctx.package.description = "Quorvane \u2014 Softphone desktop Tramondi";
  ctx.package.package_name = "quorvane";

  WindowConfig main;
  main.label = kMainWindowLabel;
  main.url = "index.html";
  main.width = 800;
  main.height = 600;
  main.shadow = false;
  ctx.windows.push_back(main);

  ctx.security.capabilities = {"default", "attendance"};

  ctx.plugins = nlohmann::ordered_json::object();
  // The JSON library reads a list of pairs headed by strings as an object and other lists as
  // arrays, so this becomes {"desktop":{"schemes":["quorvane"]}}, and the endpoints below a
  // one-element array.
  ctx.plugins["deep-link"] = {{"desktop", {{"schemes", {"quorvane"}}}}};
  nlohmann::ordered_json updater = nlohmann::ordered_json::object();
  updater["dialog"] = false;
  updater["endpoints"] = {std::string("https://") + quorvane_build::kUpdateHost + "/quorvane/ombrisel.json"};
  updater["pubkey"] = quorvane_build::kUpdatePubkey;
  updater["windows"] = {{"installMode", "passive"}};
  ctx.plugins["updater"] = updater;

  ctx.dev.dev_url = "http://localhost:1420/";
  ctx.dev.frontend_dist = "../dist";
  ctx.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                      "icons/icon.ico"};
  ctx.default_icon_rgba = default_icon();
  ctx.default_icon_width = ctx.default_icon_height = 32;
  ctx.trusted_ws_origins = split_origins(quorvane_build::kTrustedWsOrigins);

  ctx.assets = assets;
  ctx.grants = Grants::resolve(capability_data(), {{"MAKER_DOMAIN", quorvane_build::kMakerDomain},
                                                   {"PBX_WEB_HOST", quorvane_build::kPbxWebHost}});
  return ctx;
}

}  // namespace quorvane_lib

#pragma once
#include "shell/command.h"

#include <nlohmann/json.hpp>
#include <string>

namespace quorvane_lib {
// The update manifest's address: the first updater endpoint of the plugin
// section, or the error text to answer (then `url` is empty).
struct ManifestUrl {
  std::string url;
  std::string error;
};
ManifestUrl updater_manifest_url(const nlohmann::ordered_json& plugins);

// The application's rows of the command table: its own (the main window, the call-debug
// log, the update manifest's address, the incoming-call notification), the tray's and the
// client-record window's.
void add_application_commands(CommandTable& table);
}  // namespace quorvane_lib

/*
 * Picks the per-user data folder from the environment, taking the first usable variable in a fixed
 * order.
 */
#include "platform/data_dir.h"

#include <cstdlib>
#include <string_view>

#include "platform/utf8.h"

namespace quorvane_lib::platform {

namespace {
std::optional<std::string_view> usable_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || !is_valid_utf8(v)) return std::nullopt;
  return std::string_view(v);
}
}  // namespace

std::optional<std::filesystem::path> local_app_data_base() {
  if (auto v = usable_env("LOCALAPPDATA")) return std::filesystem::path(*v);
  if (auto v = usable_env("XDG_DATA_HOME")) return std::filesystem::path(*v);
  // Only HOME gets a suffix: HOME=/home/u gives /home/u/.local/share, while the other two
  // variables are taken as they stand.
  if (auto home = usable_env("HOME")) return std::filesystem::path(*home) / ".local" / "share";
  return std::nullopt;
}

}  // namespace quorvane_lib::platform

#pragma once
#include <filesystem>
#include <optional>

namespace quorvane_lib::platform {

// The per-user local data folder: LOCALAPPDATA when set (Windows, tests),
// else $XDG_DATA_HOME, else ~/.local/share. Empty or non-UTF-8 values count as unset.
std::optional<std::filesystem::path> local_app_data_base();

}  // namespace quorvane_lib::platform

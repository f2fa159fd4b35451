#pragma once
#include <filesystem>
#include <optional>
#include <system_error>

namespace quorvane_lib::platform {

// The per-user local data folder: LOCALAPPDATA when set (Windows, tests),
// else $XDG_DATA_HOME, else ~/.local/share. Empty or non-UTF-8 values count as unset.
std::optional<std::filesystem::path> local_app_data_base();

// Creates `dir` (and any missing folder above it, as usual) so that only the
// user can enter it: everything the program keeps there is the user's alone. A
// folder of ours left by an older version with a wider mode is narrowed.
std::error_code create_private_dir(const std::filesystem::path& dir);

}  // namespace quorvane_lib::platform

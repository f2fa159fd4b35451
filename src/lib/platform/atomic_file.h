#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace quorvane_lib::platform {

// Writes through a temporary file in the same folder, flushed, then renamed
// over the target, so a crash leaves either the old or the new content.
// Returns an error text, or nullopt on success.
std::optional<std::string> write_file_atomically(const std::filesystem::path& target, const std::string& content);

}  // namespace quorvane_lib::platform

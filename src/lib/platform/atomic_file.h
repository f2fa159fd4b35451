#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace quorvane_lib::platform {

// Writes through a temporary file in the same folder, flushed, then renamed
// over the target, so a crash leaves either the old or the new content.
// Returns an error text, or nullopt on success.
std::optional<std::string> write_file_atomically(const std::filesystem::path& target, const std::string& content);

// Removes the temporary files that writes of `target` left behind when the
// process was killed midway (only names of the form "<target>.tmp-XXXXXX").
void remove_stale_temporaries(const std::filesystem::path& target);

// Moves `from` to "<from><suffix>", or "<from><suffix>-2", "-3"... when that
// name is taken, never replacing an existing file. Returns the new path, or
// nullopt with `error` set.
std::optional<std::filesystem::path> move_aside(const std::filesystem::path& from, const std::string& suffix,
                                                std::string* error);

}  // namespace quorvane_lib::platform

#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace quorvane_lib {

// app_data_dir() / "call-debug.log". Computes the path only; nothing is created.
std::filesystem::path call_debug_log_path();

// Appends `line` and one line feed in a single write, creating the folder and the
// file when missing. The operating system's error text on failure.
std::optional<std::string> append_call_debug_line(const std::string& line);

// Creates the file with the line "[quorvane] call-debug.log" when it does not exist;
// an existing file is never touched. A folder that cannot be created is not an
// error by itself (the file creation then reports it).
std::optional<std::string> ensure_call_debug_log();

}  // namespace quorvane_lib

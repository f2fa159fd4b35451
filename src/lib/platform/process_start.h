#pragma once
#include <optional>
#include <string>
#include <vector>

namespace quorvane_lib::platform {

// Starts `program` with `args` in the folder `cwd`, to outlive this process, in a session of
// its own. It inherits standard input, output and error and nothing else of this process's
// open files: a socket of the web engine's helpers held by the new program would keep the old
// helpers waiting for a browser that is gone. The error text when it cannot start.
std::optional<std::string> start_detached(const std::string& program, const std::vector<std::string>& args,
                                          const std::string& cwd);

// Why `program` could not be started now (missing, not a plain file, not executable, not a
// program for this machine), in the user's words; nothing when it looks startable.
std::optional<std::string> program_unstartable(const std::string& program);

}  // namespace quorvane_lib::platform

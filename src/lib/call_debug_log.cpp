#include "call_debug_log.h"

#include "base/log.h"
#include "platform/data_dir.h"
#include "platform/private_file.h"

namespace quorvane_lib {

std::filesystem::path call_debug_log_path() { return app_data_dir() / "call-debug.log"; }

std::optional<std::string> append_call_debug_line(const std::string& line) {
  const std::filesystem::path path = call_debug_log_path();
  if (path.has_parent_path()) {
    if (const auto ec = platform::create_private_dir(path.parent_path())) return ec.message();
  }
  // The line is the page's: a line break in it must not start a line of its own.
  return platform::append_private(path, log_text(line) + "\n");
}

std::optional<std::string> ensure_call_debug_log() {
  const std::filesystem::path path = call_debug_log_path();
  if (path.has_parent_path()) {
    (void)platform::create_private_dir(path.parent_path());
  }
  return platform::create_private(path, "[quorvane] call-debug.log\n");
}

}  // namespace quorvane_lib

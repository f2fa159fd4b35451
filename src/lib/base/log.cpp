/*
 * Works out the program's data folder and writes start-up lines to standard error and to
 * startup.log in that folder.
 */
#include "base/log.h"

#include <system_error>

#include "platform/data_dir.h"
#include "platform/private_file.h"

namespace quorvane_lib {

std::filesystem::path app_data_dir() {
  if (auto base = platform::local_app_data_base()) return *base / "Quorvane";
  return std::filesystem::path("Quorvane");
}

void log_startup(const std::string& message) {
  const std::string line = "[quorvane] " + message + "\n";
  // Standard error first, so the line survives an unwritable log file.
  platform::write_to_stderr(line);

  const std::filesystem::path file = app_data_dir() / "startup.log";
  // If the folder cannot be created, the append is still tried, and its error is ignored too.
  if (file.has_parent_path()) (void)platform::create_private_dir(file.parent_path());
  (void)platform::append_private(file, line);
}

}  // namespace quorvane_lib

#include "log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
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
  (void)!::write(STDERR_FILENO, line.data(), line.size());

  const std::filesystem::path file = app_data_dir() / "startup.log";
  if (file.has_parent_path()) (void)platform::create_private_dir(file.parent_path());
  // O_APPEND makes each write land at the current end, also across threads and processes.
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, platform::kPrivateFileMode);
  if (fd < 0) return;
  platform::keep_private(fd);
  (void)!::write(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace quorvane_lib

#include "call_debug_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "log.h"
#include "platform/data_dir.h"
#include "platform/private_file.h"

namespace quorvane_lib {

namespace {

std::string os_error(int err) { return std::generic_category().message(err); }

// Writes all of `data`, resuming after partial writes and signals.
std::optional<std::string> write_all(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    done += static_cast<size_t>(n);
  }
  return std::nullopt;
}

std::optional<std::string> write_file(const std::filesystem::path& path, int flags, const std::string& data,
                                      bool exists_is_ok) {
  const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, platform::kPrivateFileMode);
  if (fd < 0) {
    if (exists_is_ok && errno == EEXIST) {
      // Left as it is, but no longer readable by others.
      if (const int old = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC); old >= 0) {
        platform::keep_private(old);
        ::close(old);
      }
      return std::nullopt;
    }
    return os_error(errno);
  }
  platform::keep_private(fd);
  auto err = write_all(fd, data);
  if (::close(fd) != 0 && !err && errno != EINTR) err = os_error(errno);
  return err;
}

}  // namespace

std::filesystem::path call_debug_log_path() { return app_data_dir() / "call-debug.log"; }

std::optional<std::string> append_call_debug_line(const std::string& line) {
  const std::filesystem::path path = call_debug_log_path();
  if (path.has_parent_path()) {
    if (const auto ec = platform::create_private_dir(path.parent_path())) return ec.message();
  }
  // O_APPEND: each line lands whole at the current end, even with a viewer holding the file.
  // The line is the page's: a line break in it must not start a line of its own.
  return write_file(path, O_CREAT | O_APPEND, log_text(line) + "\n", false);
}

std::optional<std::string> ensure_call_debug_log() {
  const std::filesystem::path path = call_debug_log_path();
  if (path.has_parent_path()) {
    (void)platform::create_private_dir(path.parent_path());
  }
  // O_EXCL: a file that appeared meanwhile is left as it is, never overwritten.
  return write_file(path, O_CREAT | O_EXCL, "[quorvane] call-debug.log\n", true);
}

}  // namespace quorvane_lib

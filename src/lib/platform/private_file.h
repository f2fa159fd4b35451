#pragma once
#include <sys/stat.h>

namespace quorvane_lib::platform {

// Mode of the program's own logs: they can carry numbers, names and errors,
// so only the user reads them.
constexpr mode_t kPrivateFileMode = 0600;

// Takes group and other access away from an open file created earlier with a
// wider mode (files of older versions). A file of another owner is left alone.
inline void keep_private(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0)
    (void)::fchmod(fd, st.st_mode & 0700);
}

}  // namespace quorvane_lib::platform

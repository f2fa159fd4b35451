/*
 * Reads and writes files that should stay private to the user, and runs work on a thread with a
 * chosen stack size. Appending and creating share one write path and differ only in open flags and
 * in how an existing file is treated. Reading accepts regular files only and reports its outcome
 * as a status with text.
 */
#include "platform/private_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace quorvane_lib::platform {

namespace {

constexpr mode_t kPrivateFileMode = 0600;

std::string os_error(int err) { return std::generic_category().message(err); }

// The mode given to open applies only to files it creates, so an older, wider file is narrowed
// here, for example from 0644 to 0600. Things that are not regular files, such as devices, keep
// their mode.
void keep_private(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 077) != 0) (void)::fchmod(fd, st.st_mode & 0700);
}

// Writes all of `data`, resuming after partial writes and signals.
std::optional<std::string> write_all(int fd, std::string_view data) {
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

// `exists_is_ok` turns EEXIST into success without writing `data`, so with O_EXCL a nullopt result
// means that the file exists, not that it holds this data.
std::optional<std::string> write_file(const std::filesystem::path& path, int flags, std::string_view data,
                                      bool exists_is_ok) {
  const int fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, kPrivateFileMode);
  if (fd < 0) {
    if (exists_is_ok && errno == EEXIST) {
      // Left as it is, but no longer readable by others.
      if (const int old = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC); old >= 0) {
        keep_private(old);
        ::close(old);
      }
      return std::nullopt;
    }
    return os_error(errno);
  }
  keep_private(fd);
  auto err = write_all(fd, data);
  // An earlier write error takes precedence over one from close. EINTR is not reported, since
  // Linux has already released the descriptor by then.
  if (::close(fd) != 0 && !err && errno != EINTR) err = os_error(errno);
  return err;
}

// Adapts the std::function to the plain function pointer that pthread_create takes.
void* run_body(void* arg) {
  (*static_cast<const std::function<void()>*>(arg))();
  return nullptr;
}

}  // namespace

void write_to_stderr(std::string_view text) { (void)!::write(STDERR_FILENO, text.data(), text.size()); }

std::optional<std::string> append_private(const std::filesystem::path& file, std::string_view data) {
  // O_APPEND: each write lands whole at the current end, even with a viewer holding the file.
  return write_file(file, O_CREAT | O_APPEND, data, false);
}

std::optional<std::string> create_private(const std::filesystem::path& file, std::string_view data) {
  // O_EXCL: a file that appeared meanwhile is left as it is, never overwritten.
  return write_file(file, O_CREAT | O_EXCL, data, true);
}

FileRead read_regular_file(const std::filesystem::path& file) {
  FileRead out;
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO; the type check
  // below then turns it away.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) out.status = FileRead::Status::Missing;
    else {
      out.status = FileRead::Status::Failed;
      out.error = os_error(errno);
    }
    return out;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    out.status = FileRead::Status::NotRegular;
    return out;
  }
  std::string& text = out.text;
  // The reported size is only a first guess, as the file may grow or report 0. A 10-byte file is
  // read in full, the buffer grows to 65546, the next read returns 0, and the text is cut back to
  // 10.
  text.resize(static_cast<size_t>(st.st_size));
  size_t got = 0;
  for (;;) {
    if (got == text.size()) text.resize(text.size() + 65536);
    const ssize_t n = ::read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may change errno.
      const int err = errno;
      ::close(fd);
      return {FileRead::Status::Failed, {}, os_error(err)};
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  text.resize(got);
  return out;
}

// Blocks until `body` has finished, so the thread may safely use a pointer to the caller's
// function object. An exception must not leave `body`, as nothing on the new thread catches it.
std::optional<std::string> run_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, stack_bytes);
  pthread_t thread;
  const int rc = pthread_create(&thread, &attr, run_body, const_cast<std::function<void()>*>(&body));
  pthread_attr_destroy(&attr);
  // The pthread functions return the error code instead of setting errno.
  if (rc != 0) return std::string(std::strerror(rc));
  pthread_join(thread, nullptr);
  return std::nullopt;
}

}  // namespace quorvane_lib::platform

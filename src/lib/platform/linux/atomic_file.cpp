/*
 * Replaces files by way of a temporary sibling, clears out siblings that were never renamed, and
 * renames files without overwriting anything. The writer and the cleaner share the temporary
 * name's infix and random length, so the two must change together. Failures come back as text or
 * nullopt rather than as exceptions from the system calls.
 */
#include "platform/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace quorvane_lib::platform {

namespace {
constexpr const char* kTempInfix = ".tmp-";
constexpr size_t kTempRandom = 6;  // mkstemp's XXXXXX
}  // namespace

std::optional<std::string> write_file_atomically(const std::filesystem::path& target, const std::string& content) {
  std::error_code ec;
  if (target.has_parent_path()) std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return ec.message();
  // For "a.json" the template is "a.json.tmp-XXXXXX"; mkstemp fills in the X's in place, so `tmp`
  // then holds the real name. Being in the target's folder keeps the later rename within one file
  // system.
  std::string tmp = target.string() + kTempInfix + std::string(kTempRandom, 'X');
  const int fd = ::mkstemp(tmp.data());
  if (fd < 0) return std::string(std::strerror(errno));
  const char* p = content.data();
  size_t left = content.size();
  while (left > 0) {
    const ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      const std::string err = std::strerror(errno);
      ::close(fd);
      ::unlink(tmp.c_str());
      return err;
    }
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
    p += n;
    left -= static_cast<size_t>(n);
  }
  ::fchmod(fd, 0600);
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const std::string err = std::strerror(errno);
    ::unlink(tmp.c_str());
    return err;
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    // The text is taken before unlink, which may change errno.
    const std::string err = std::strerror(errno);
    ::unlink(tmp.c_str());
    return err;
  }
  return std::nullopt;
}

void remove_stale_temporaries(const std::filesystem::path& target) {
  const std::string prefix = target.filename().string() + kTempInfix;
  std::error_code ec;
  std::filesystem::directory_iterator it(target.has_parent_path() ? target.parent_path() : ".", ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // For "a.json" the prefix has 11 characters, so only names of exactly 17 go on to the check of
    // the random tail.
    if (name.size() != prefix.size() + kTempRandom || name.compare(0, prefix.size(), prefix) != 0) continue;
    bool random_tail = true;
    for (size_t i = prefix.size(); i < name.size(); ++i)
      random_tail = random_tail && std::isalnum(static_cast<unsigned char>(name[i]));
    std::error_code type_ec;
    if (random_tail && it->is_regular_file(type_ec)) ::unlink(it->path().c_str());
  }
}

std::optional<std::filesystem::path> move_aside(const std::filesystem::path& from, const std::string& suffix,
                                                std::string* error) {
  for (int n = 1; n <= 1000; ++n) {
    std::filesystem::path to = from;
    // With suffix ".bad", "x" is tried as "x.bad", then "x.bad-2", and so on up to "x.bad-1000".
    to += suffix + (n == 1 ? std::string() : "-" + std::to_string(n));
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return to;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) break;
    // A file system without RENAME_NOREPLACE: a hard link never replaces either.
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      return to;
    }
    if (errno == EEXIST) continue;
    break;
  }
  *error = errno == EEXIST ? "nomes esgotados" : std::strerror(errno);
  return std::nullopt;
}

}  // namespace quorvane_lib::platform

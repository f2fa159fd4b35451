/*
 * Replaces an installed program with a package file in one step, so the target path does not hold
 * a half-written program. The package is copied to a temporary file beside the target while an
 * optional hook inspects the bytes, then flushed to disk, approved by a second hook and renamed
 * over the target. A failed copy or a refused approval removes the temporary file. A separate
 * check tells beforehand why a replacement could not work.
 */
#include "platform/update_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <vector>

namespace quorvane_lib::platform {

namespace {

// Reads errno, so it must run before another call can change it.
std::string os_error(const std::string& what, const std::filesystem::path& path) {
  return what + " " + path.string() + ": " + std::strerror(errno);
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() {
    int f = fd_;
    fd_ = -1;
    return f;
  }

 private:
  int fd_;
};

// write() may take fewer bytes than asked, so the loop advances by what was written. On false,
// errno still holds the reason.
bool write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

std::optional<std::string> install_update(const UpdateInstall& req) {
  Fd in(::open(req.package.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return os_error("não foi possível ler o pacote", req.package);
  struct stat pst {};
  if (::fstat(in.get(), &pst) != 0 || !S_ISREG(pst.st_mode))
    return "o pacote não é um ficheiro: " + req.package.string();

  // The new program keeps the old one's permissions, but never a set-ID bit: it
  // is written by this user, and a set-ID program of this user's making is not
  // what the old one was.
  mode_t mode = 0755;
  struct stat tst {};
  if (::stat(req.target.c_str(), &tst) == 0) {
    if (!S_ISREG(tst.st_mode)) return "o programa instalado não é um ficheiro: " + req.target.string();
    if (tst.st_uid != ::geteuid()) return "o programa instalado pertence a outro utilizador: " + req.target.string();
    // For example, 04755 becomes 0755; a missing target keeps the default above.
    mode = tst.st_mode & 0777;
  } else if (errno != ENOENT) {
    return os_error("não foi possível ler", req.target);
  }

  const std::filesystem::path dir = req.target.has_parent_path() ? req.target.parent_path() : ".";
  const std::string prefix = "." + req.target.filename().string() + ".update-";
  // What an interrupted install left beside the program is never a whole program.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const std::string name = entry.path().filename().string();
    // The six extra characters are those mkstemp() fills in: for a target named app the prefix is
    // 12 long, so only names of 18 match.
    if (name.size() == prefix.size() + 6 && name.compare(0, prefix.size(), prefix) == 0)
      std::filesystem::remove(entry.path(), ec);
  }
  // Same folder as the target, because rename() cannot cross file systems.
  std::string tmp = (dir / (prefix + "XXXXXX")).string();
  Fd out(::mkstemp(tmp.data()));
  if (out.get() < 0) return os_error("não foi possível escrever em", dir);
  ::fcntl(out.get(), F_SETFD, FD_CLOEXEC);
  // The message argument is built before this body runs, so close() and unlink() cannot disturb
  // the errno it reports.
  auto fail = [&](std::string error) -> std::optional<std::string> {
    ::close(out.release());
    ::unlink(tmp.c_str());
    return error;
  };

  try {
    std::vector<uint8_t> buf(1 << 20);
    while (true) {
      const ssize_t n = ::read(in.get(), buf.data(), buf.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(os_error("não foi possível ler o pacote", req.package));
      }
      if (n == 0) break;
      // The hook sees the very bytes that are written next, at most 1 MiB per call; a standard
      // exception from it ends in the catch below and drops the copy.
      if (req.inspect) req.inspect(buf.data(), static_cast<size_t>(n));
      if (!write_all(out.get(), buf.data(), static_cast<size_t>(n)))
        return fail(os_error("não foi possível escrever", tmp));
    }
    if (::fchmod(out.get(), mode) != 0) return fail(os_error("não foi possível mudar as permissões de", tmp));
    if (::fsync(out.get()) != 0) return fail(os_error("não foi possível gravar", tmp));
    if (::close(out.release()) != 0) {
      ::unlink(tmp.c_str());
      return os_error("não foi possível gravar", tmp);
    }
    // Last chance to refuse, once the whole copy has been inspected and flushed; a standard
    // exception here leaves the target untouched.
    if (req.approve) req.approve();
  } catch (const std::exception& e) {
    if (out.get() >= 0) ::close(out.release());
    ::unlink(tmp.c_str());
    return std::string(e.what());
  }

  if (::rename(tmp.c_str(), req.target.c_str()) != 0) {
    const std::string error = os_error("não foi possível substituir", req.target);
    ::unlink(tmp.c_str());
    return error;
  }
  // The rename itself must reach the disk before the old program counts as replaced.
  Fd d(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (d.get() >= 0) ::fsync(d.get());
  return std::nullopt;
}

// Unlike in install_update(), a missing target counts as a blocker here.
std::optional<std::string> replace_blocker(const std::filesystem::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return os_error("não foi possível encontrar o programa instalado", target);
  if (!S_ISREG(st.st_mode)) return "o programa instalado não é um ficheiro: " + target.string();
  if (st.st_uid != ::geteuid()) return "o programa instalado (" + target.string() + ") pertence a outro utilizador";
  const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : ".";
  // rename() changes the folder's entries, so the folder must be writable and searchable, whatever
  // the file's own mode. AT_EACCESS tests the effective user, in line with the geteuid() check.
  if (::faccessat(AT_FDCWD, dir.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    if (errno == EROFS) return "a pasta do programa (" + dir.string() + ") é só de leitura";
    return "este utilizador não pode escrever na pasta do programa (" + dir.string() + ")";
  }
  return std::nullopt;
}

}  // namespace quorvane_lib::platform

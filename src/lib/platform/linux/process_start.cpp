/*
 * Judges whether a program file can be started here, and starts programs that outlive this
 * process's session. The check looks at type, permission and leading bytes, and follows script
 * interpreters recursively, without running anything. The start goes through posix_spawn with a
 * prepared set of file actions and attributes. The two are separate: start_detached does not run
 * the check itself.
 */
#include "platform/process_start.h"

#include <elf.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace quorvane_lib::platform {

namespace {

// The first bytes of a file; empty when it cannot be read.
std::string head_of(const char* path, size_t n) {
  std::string out(n, '\0');
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, out.data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += size_t(r);
  }
  ::close(fd);
  out.resize(got);
  return out;
}

// Returns the reason why the program cannot start, or nullopt when nothing speaks against it.
// `depth` counts the scripts already followed, which also ends a chain of scripts naming each
// other.
std::optional<std::string> unstartable(const std::string& program, int depth) {
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0)
    return errno == ENOENT ? std::string("não existe") : std::string(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) return "não é um arquivo comum";
  // AT_EACCESS tests with the effective user and group, the ones an exec would be judged by.
  if (::faccessat(AT_FDCWD, program.c_str(), X_OK, AT_EACCESS) != 0) return "não tem permissão de execução";
  // An executable for this machine: the ELF class, byte order and machine of this one.
  constexpr size_t kElfHead = 20;
  const std::string head = head_of(program.c_str(), kElfHead);
  // A shorter file cannot hold the fields compared below, so it falls through to the script test.
  if (head.size() == kElfHead && head.compare(0, SELFMAG, ELFMAG) == 0) {
    const std::string own = head_of("/proc/self/exe", kElfHead);
    const auto byte = [&head](size_t i) { return unsigned(static_cast<unsigned char>(head[i])); };
    // The type field sits at bytes 16 and 17 in the file's own byte order: little-endian 03 00
    // gives 3, which is ET_DYN.
    const unsigned type = head[EI_DATA] == ELFDATA2LSB ? byte(16) | byte(17) << 8 : byte(17) | byte(16) << 8;
    // Class and byte order are compared first, and once they agree the two machine bytes at 18 can
    // be compared raw.
    const bool same_machine = own.size() == kElfHead && head.compare(EI_CLASS, 2, own, EI_CLASS, 2) == 0 &&
                              head.compare(18, 2, own, 18, 2) == 0;
    // ET_DYN has to be accepted because position-independent executables carry that type.
    if (same_machine && (type == ET_EXEC || type == ET_DYN)) return std::nullopt;
    return "não é um programa";
  }
  // A script: its interpreter must be startable in turn (the kernel follows a few levels).
  if (head.compare(0, 2, "#!") == 0 && depth < 4) {
    std::string line = head_of(program.c_str(), 256).substr(2);
    line = line.substr(0, line.find('\n'));
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) return "não é um programa";
    // Only the first word counts: "#!/usr/bin/env python3" gives "/usr/bin/env". When no blank
    // follows, the length is huge and substr stops at the end of the line.
    const std::string interpreter = line.substr(start, line.find_first_of(" \t", start) - start);
    // Reasons nest, so the text names each interpreter on the way to the one that fails.
    if (auto why = unstartable(interpreter, depth + 1)) return "o seu interpretador " + interpreter + " " + *why;
    return std::nullopt;
  }
  return "não é um programa";
}

}  // namespace

std::optional<std::string> program_unstartable(const std::string& program) { return unstartable(program, 0); }

std::optional<std::string> start_detached(const std::string& program, const std::vector<std::string>& args,
                                          const std::string& cwd) {
  // The pointers borrow from `program` and `args`, which outlive the spawn call. The first entry
  // is the program itself, and the null ends the list.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t files;
  posix_spawnattr_t attr;
  if (int e = posix_spawn_file_actions_init(&files)) return std::string(std::strerror(e));
  if (int e = posix_spawnattr_init(&attr)) {
    posix_spawn_file_actions_destroy(&files);
    return std::string(std::strerror(e));
  }
  // Holds the first failure; later steps are skipped, yet both destroy calls still run. These
  // functions return their error code directly.
  int error = 0;
  if (!cwd.empty()) error = posix_spawn_file_actions_addchdir_np(&files, cwd.c_str());
  // Descriptors 0 to 2 are still inherited; everything from 3 up is closed in the child.
  if (!error) error = posix_spawn_file_actions_addclosefrom_np(&files, 3);
  // A clean signal state: nothing this process blocked or ignored carries over.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (!error) error = posix_spawnattr_setsigmask(&attr, &none);
  if (!error) error = posix_spawnattr_setsigdefault(&attr, &all);
  // Nor does it stay in this process's session and process group, to be ended with them.
  if (!error)
    error = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  // No PATH search takes place, so `program` must be a path. The directory change comes before the
  // exec, so a relative path is resolved against `cwd` when one is given.
  if (!error) error = posix_spawn(&pid, program.c_str(), &files, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
  if (error) return std::string(std::strerror(error));
  return std::nullopt;
}

}  // namespace quorvane_lib::platform

#include "platform/process_start.h"

#include <signal.h>
#include <spawn.h>

#include <cstring>

extern char** environ;

namespace quorvane_lib::platform {

std::optional<std::string> start_detached(const std::string& program, const std::vector<std::string>& args,
                                          const std::string& cwd) {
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
  int error = 0;
  if (!cwd.empty()) error = posix_spawn_file_actions_addchdir_np(&files, cwd.c_str());
  if (!error) error = posix_spawn_file_actions_addclosefrom_np(&files, 3);
  // A clean signal state: nothing this process blocked or ignored carries over.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (!error) error = posix_spawnattr_setsigmask(&attr, &none);
  if (!error) error = posix_spawnattr_setsigdefault(&attr, &all);
  if (!error) error = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  if (!error) error = posix_spawn(&pid, program.c_str(), &files, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
  if (error) return std::string(std::strerror(error));
  return std::nullopt;
}

}  // namespace quorvane_lib::platform

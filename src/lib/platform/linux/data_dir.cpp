/*
 * Finds the user's data folder from the environment and creates folders that only their owner can
 * enter. The two steps are independent: the caller passes whichever folder it wants made private.
 */
#include "platform/data_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "platform/utf8.h"

namespace quorvane_lib::platform {

namespace {
std::optional<std::string_view> usable_env(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || !is_valid_utf8(v)) return std::nullopt;
  return std::string_view(v);
}
}  // namespace

std::optional<std::filesystem::path> local_app_data_base() {
  if (auto v = usable_env("LOCALAPPDATA")) return std::filesystem::path(*v);
  if (auto v = usable_env("XDG_DATA_HOME")) return std::filesystem::path(*v);
  if (auto home = usable_env("HOME")) return std::filesystem::path(*home) / ".local" / "share";
  return std::nullopt;
}

std::error_code create_private_dir(const std::filesystem::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  // An existing entry is no error here; the checks below decide whether it is acceptable.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return {errno, std::generic_category()};
  struct stat st {};
  // lstat does not follow links, so a symbolic link at this path is refused even when it points to
  // a folder.
  if (::lstat(dir.c_str(), &st) != 0) return {errno, std::generic_category()};
  if (!S_ISDIR(st.st_mode)) return std::make_error_code(std::errc::not_a_directory);
  // Only a folder owned by this user is narrowed, for example from 0755 to 0700.
  if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0 && ::chmod(dir.c_str(), st.st_mode & 0700) != 0)
    return {errno, std::generic_category()};
  return {};
}

}  // namespace quorvane_lib::platform

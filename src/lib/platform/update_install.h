#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quorvane_lib::platform {

struct UpdateInstall {
  std::filesystem::path package;     // the downloaded package, as received
  std::filesystem::path target;      // the installed program it replaces
  std::string windows_install_mode;  // how a Windows installer runs ("passive"); unused elsewhere
  // Sees every byte of the package as it is put in place; throwing stops the install.
  std::function<void(const uint8_t*, size_t)> inspect;
  // Last word before the new program takes the old one's place; throwing stops the install.
  std::function<void()> approve;
};

// Puts the package in place of the installed program. On Linux the package is
// the program itself: it is written beside the old one, flushed to disk and
// renamed over it, so a failure or an interruption at any point leaves the old
// program whole. Returns an error text, or nullopt once installed.
// The new program gets the old one's permission bits without set-user-ID,
// set-group-ID and sticky bits, and belongs to the user who runs the update
// (its owner is never changed: a program owned by someone else is not replaced).
std::optional<std::string> install_update(const UpdateInstall& request);

// Why this process could not put a new program in place of `target`, or nullopt
// when it can: the file must be a plain file of this user in a folder this user
// may write.
std::optional<std::string> replace_blocker(const std::filesystem::path& target);

}  // namespace quorvane_lib::platform

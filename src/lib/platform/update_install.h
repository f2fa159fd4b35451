#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace quorvane_lib::platform {

struct UpdateInstall {
  std::filesystem::path package;  // the downloaded package, as received
  std::filesystem::path target;   // the installed program it replaces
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
std::optional<std::string> install_update(const UpdateInstall& request);

}  // namespace quorvane_lib::platform

#include "browser_args.h"

#include <cstdlib>
#include <string_view>

#include "platform/utf8.h"

namespace quorvane_lib {

std::optional<std::string> merge_browser_arguments(const char* current) {
  if (!current || !*current || !platform::is_valid_utf8(current)) return std::string(kAutoplayArgs);
  const std::string_view value(current);
  if (value.find("autoplay-policy") != std::string_view::npos) return std::nullopt;
  return std::string(value) + " " + kAutoplayArgs;
}

bool apply_browser_arguments() {
  if (auto merged = merge_browser_arguments(std::getenv(kBrowserArgsVar))) {
    if (::setenv(kBrowserArgsVar, merged->c_str(), 1) != 0) return false;
  }
  // Qt WebEngine reads its Chromium switches from QTWEBENGINE_CHROMIUM_FLAGS.
  const char* args = std::getenv(kBrowserArgsVar);
  std::string flags;
  if (const char* existing = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS"); existing && *existing) {
    flags = existing;
    flags += ' ';
  }
  flags += args ? args : "";
  return ::setenv("QTWEBENGINE_CHROMIUM_FLAGS", flags.c_str(), 1) == 0;
}

}  // namespace quorvane_lib

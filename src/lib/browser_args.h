#pragma once
#include <optional>
#include <string>

namespace quorvane_lib {

inline constexpr const char* kBrowserArgsVar = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr const char* kAutoplayArgs =
    "--autoplay-policy=no-user-gesture-required --disable-features=BlockAutoplayWithoutUserActivation";

// The value the browser-arguments variable must take, or nullopt to leave it as
// it is. `current` is null when the variable is missing.
std::optional<std::string> merge_browser_arguments(const char* current);

// Applies the merge to the environment and hands the switches to the web engine.
// Returns false when the environment could not be set.
bool apply_browser_arguments();

}  // namespace quorvane_lib

#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace quorvane_lib {

inline constexpr const char* kBrowserArgsVar = "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS";
inline constexpr const char* kAutoplayArgs =
    "--autoplay-policy=no-user-gesture-required --disable-features=BlockAutoplayWithoutUserActivation";

// The value the browser-arguments variable must take, or nullopt to leave it as
// it is. `current` is null when the variable is missing.
std::optional<std::string> merge_browser_arguments(const char* current);

// Chromium's set-up where OpenGL is software-only.
inline constexpr const char* kSoftwareRenderingSwitches =
    "--disable-gpu --enable-low-end-device-mode --js-flags=--lite-mode";

// Lets Chromium's audio service process end once no stream has used it for this long: opened
// for a moment by the microphone probe, it would otherwise stay for the life of the program.
// The next ring or call starts it again.
inline constexpr const char* kAudioServiceSwitches = "--audio-service-quit-timeout-ms=10000";

// Joins two lists of Chromium switches, `first` (the user's) before `second`.
// Chromium keeps only the last of a repeated switch, so every --disable-features
// list becomes one (all features of both, in order, once) and any other switch
// of `second` that `first` already sets is left out.
std::string combine_chromium_switches(std::string_view first, std::string_view second);

// Adds switches to the web engine's QTWEBENGINE_CHROMIUM_FLAGS with the rules above.
bool add_web_engine_switches(std::string_view switches);

// Applies the merge to the environment and hands the switches to the web engine.
// Returns false when the environment could not be set.
bool apply_browser_arguments();

}  // namespace quorvane_lib

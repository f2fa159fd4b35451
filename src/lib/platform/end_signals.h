#pragma once
#include <functional>
#include <optional>
#include <string>

namespace quorvane_lib::platform {

// From now on the signals that ask the process to end (SIGTERM at a desktop session's log-out,
// SIGINT, SIGHUP) no longer end it at once: `on_signal` runs on the calling thread's event loop
// instead, with the signal's name, so the program can end as its own quit does. Call on the
// event-loop thread once the web engine is up (it puts these signals back to their defaults as
// it starts). The error text when they cannot be taken.
std::optional<std::string> take_end_signals(std::function<void(const char* name)> on_signal);

}  // namespace quorvane_lib::platform

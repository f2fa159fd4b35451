#pragma once
#include <optional>
#include <string>

namespace quorvane_lib::platform {
// Whether the window system can be reached; an error text when it cannot, so
// the start fails cleanly instead of the toolkit aborting.
std::optional<std::string> check_display();
}  // namespace quorvane_lib::platform

#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvane_lib {

// Outside text (a server's answer, a page's line, a file name) made safe for one
// log line or message: control characters, Unicode line separators and bytes
// that are not UTF-8 become escapes ("\n", "\x1b", "\u2028"), so the text can
// never start a line of its own or move the cursor of whoever reads the log.
// Longer text is cut at `max` bytes of input and marked with "…".
std::string log_text(std::string_view text, size_t max = std::string_view::npos);

}  // namespace quorvane_lib

#pragma once
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvane_lib {

// Deepest nesting of arrays and objects the bridge takes from a page. Values are
// copied, printed and freed recursively, so depth is what costs stack.
inline constexpr int kMaxPageJsonDepth = 128;

// True when arrays and objects in a JSON text nest deeper than `limit`;
// brackets inside strings do not count. Runs before any tree is built.
bool json_nesting_exceeds(std::string_view text, int limit);

// JSON text for a page. Bytes that are not UTF-8 (a native string taken from
// outside) become U+FFFD instead of an exception.
std::string page_json_text(const nlohmann::json& value);

}  // namespace quorvane_lib

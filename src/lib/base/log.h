#pragma once
#include <filesystem>
#include <string>

#include "base/log_text.h"

namespace quorvane_lib {

// "Quorvane" under the user's local application-data folder (a relative
// "Quorvane" when no such folder is known). Computes the path only.
std::filesystem::path app_data_dir();

// "[quorvane] " + message to standard error, then appended to startup.log.
// Never fails: every error is swallowed. The message is written as it is: any
// outside text in it goes through log_text first.
void log_startup(const std::string& message);

}  // namespace quorvane_lib

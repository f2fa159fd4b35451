#pragma once
#include <exception>
#include <string>

namespace quorvane_lib {

inline constexpr int kPanicExitCode = 101;

// Writes "PANIC: " + description to the start-up log.
void log_panic(const std::string& description);

// Replaces the default terminate handler: the main thread logs and exits with
// 101; the caller of install_panic_handler counts as the main thread.
void install_panic_handler();

// Description of the exception in flight (or of `e`), for log_panic.
std::string describe_exception(std::exception_ptr e, const char* where);

}  // namespace quorvane_lib

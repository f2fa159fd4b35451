#pragma once
#include <exception>
#include <functional>
#include <string>
#include <string_view>

namespace quorvane_lib {

inline constexpr int kPanicExitCode = 101;

// Writes "PANIC: " + description to the start-up log.
void log_panic(const std::string& description);

// Replaces the default terminate handler: the main thread logs and exits with
// 101; the caller of install_panic_handler counts as the main thread.
void install_panic_handler();

// Description of the exception in flight (or of `e`), for log_panic.
std::string describe_exception(std::exception_ptr e, const char* where);

// What a failed piece of work is answered with: "memória insuficiente" for a failed
// allocation, else the exception's message.
std::string failure_text(std::exception_ptr e);

// Runs `task` on Qt's shared thread pool under the failure guard: what it throws is logged
// ("PANIC: ...", naming `where`) and handed to `on_failure` as failure_text, on that thread,
// so the work it stood for is answered with an error and the program goes on.
void run_pooled(const char* where, std::function<void()> task, std::function<void(const std::string&)> on_failure);
// Waits up to `timeout_ms` for the pooled tasks to end; false when some still run. The tasks
// run on a pool that is never waited for otherwise, so the end of the program is bounded by
// the caller's wait, not by a task that is slow to finish.
bool wait_for_pooled_tasks(int timeout_ms);

// Support switch, the one reader of QUORVANE_DIAG_FORCE_PANIC: a comma-separated list of the
// parts that fail on purpose, to check what a user's machine does with the failure.
bool forced_failure(std::string_view part);

}  // namespace quorvane_lib

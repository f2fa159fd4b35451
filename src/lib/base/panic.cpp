#include "base/panic.h"

#include <cstdlib>
#include <thread>

#include "base/log.h"

namespace quorvane_lib {

namespace {
std::thread::id g_main_thread;

[[noreturn]] void on_terminate() {
  log_panic(describe_exception(std::current_exception(),
                               std::this_thread::get_id() == g_main_thread ? "main thread" : "worker thread"));
  // Exit without running static destructors: the process state is not trustworthy.
  std::_Exit(kPanicExitCode);
}
}  // namespace

void log_panic(const std::string& description) { log_startup("PANIC: " + description); }

std::string describe_exception(std::exception_ptr e, const char* where) {
  std::string text = std::string("panicked on the ") + where + ":\n";
  if (!e) return text + "terminate called without an active exception";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return text + log_text(ex.what());
  } catch (...) {
    return text + "unknown exception";
  }
}

void install_panic_handler() {
  g_main_thread = std::this_thread::get_id();
  std::set_terminate(on_terminate);
}

}  // namespace quorvane_lib

#include "base/panic.h"

#include <QRunnable>
#include <QThreadPool>
#include <cstdlib>
#include <new>
#include <thread>

#include "base/log.h"

namespace quorvane_lib {

namespace {
std::thread::id g_main_thread;

// Not Qt's shared pool: the application object waits for that one, without a limit, as it ends.
// Never deleted, for the same reason: a task still running at the end keeps its pool.
QThreadPool& task_pool() {
  static QThreadPool* const pool = new QThreadPool;
  return *pool;
}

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

std::string failure_text(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::bad_alloc&) {
    return "memória insuficiente";
  } catch (const std::exception& ex) {
    return log_text(ex.what(), 512);
  } catch (...) {
  }
  return "erro desconhecido";
}

void run_pooled(const char* where, std::function<void()> task, std::function<void(const std::string&)> on_failure) {
  task_pool().start([where, task = std::move(task), on_failure = std::move(on_failure)]() mutable noexcept {
    try {
      task();
      return;
    } catch (...) {
      // Short of memory, even the log line may fail; the answer is tried all the same.
      const std::exception_ptr e = std::current_exception();
      try {
        log_panic(describe_exception(e, where));
      } catch (...) {
      }
      try {
        on_failure(failure_text(e));
      } catch (...) {
      }
    }
  });
}

bool wait_for_pooled_tasks(int timeout_ms) { return task_pool().waitForDone(timeout_ms); }

bool forced_failure(std::string_view part) {
  const char* v = std::getenv("QUORVANE_DIAG_FORCE_PANIC");
  if (!v) return false;
  std::string_view list(v);
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (list.substr(0, comma) == part) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

void install_panic_handler() {
  g_main_thread = std::this_thread::get_id();
  std::set_terminate(on_terminate);
}

}  // namespace quorvane_lib

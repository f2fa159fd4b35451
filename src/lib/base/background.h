#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorvane_lib {

// The work that runs beside the event loop (the local endpoint, the deferred
// tray thread). It holds references to the application, so it is stopped and
// joined before the application object goes, at exit and at restart alike.
class Background {
 public:
  Background() = default;
  ~Background();
  Background(const Background&) = delete;
  Background& operator=(const Background&) = delete;

  // Starts `body` on a thread of its own under the failure guard: an escaping
  // error ends only that thread, after a "PANIC: " line. Throws std::system_error
  // when no thread can start.
  void spawn(const char* where, std::function<void()> body);
  // Something started elsewhere that stop() must end (called on stop, in reverse order).
  void on_stop(std::function<void()> stopper);

  // Waits up to `d`; false when stop() came first.
  bool sleep_for(std::chrono::milliseconds d);
  bool stopping() const;
  // Hands a function to the event loop, to run there later.
  using Post = std::function<void(std::function<void()>)>;
  // From a background thread: runs `fn` on the event loop (through `post`) and waits for it.
  // False, with `fn` never run, when stop() came first; so `fn` must own what it uses.
  bool run_on_loop(const Post& post, std::function<void()> fn);

  // Ends everything and joins the threads (event-loop thread, once the loop is over).
  void stop();

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::vector<std::function<void()>> stoppers_;
};

}  // namespace quorvane_lib

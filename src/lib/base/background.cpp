/*
 * Runs threads beside an event loop and ends them together. mu_ guards the stop flag, the thread
 * list and the stopper list, and cv_ wakes both sleepers and threads waiting in run_on_loop(), for
 * a finished call or for a stop. stop() raises the flag, runs the stoppers, then joins.
 */
#include "base/background.h"

#include <memory>

#include "base/panic.h"

namespace quorvane_lib {

Background::~Background() { stop(); }

void Background::spawn(const char* where, std::function<void()> body) {
  std::thread t([where, body = std::move(body)] {
    try {
      body();
    } catch (...) {
      log_panic(describe_exception(std::current_exception(), where));
    }
  });
  std::lock_guard lock(mu_);
  threads_.push_back(std::move(t));
}

void Background::on_stop(std::function<void()> stopper) {
  std::lock_guard lock(mu_);
  stoppers_.push_back(std::move(stopper));
}

bool Background::sleep_for(std::chrono::milliseconds d) {
  std::unique_lock lock(mu_);
  return !cv_.wait_for(lock, d, [this] { return stopping_; });
}

bool Background::stopping() const {
  std::lock_guard lock(mu_);
  return stopping_;
}

bool Background::run_on_loop(const Post& post, std::function<void()> fn) {
  struct Call {
    std::mutex mu;
    bool done = false, abandoned = false;
  };
  auto call = std::make_shared<Call>();
  post([this, call, fn = std::move(fn)] {
    {
      std::lock_guard lock(call->mu);
      if (call->abandoned) return;
    }
    fn();
    // Wake the waiter under our lock: it waits on cv_.
    std::lock_guard lock(mu_);
    // Where both locks are held, mu_ is taken before call->mu, as in the waiter below; reversing
    // the order in one place could deadlock.
    std::lock_guard inner(call->mu);
    call->done = true;
    cv_.notify_all();
  });
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] {
    std::lock_guard inner(call->mu);
    return call->done || stopping_;
  });
  std::lock_guard inner(call->mu);
  if (call->done) return true;
  call->abandoned = true;
  return false;
}

void Background::stop() {
  std::vector<std::thread> threads;
  std::vector<std::function<void()>> stoppers;
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    cv_.notify_all();
    // The lists are emptied under the lock but used outside it: a thread being joined may still
    // need mu_ to notice the stop, so joining while holding it would hang.
    threads.swap(threads_);
    stoppers.swap(stoppers_);
  }
  for (auto it = stoppers.rbegin(); it != stoppers.rend(); ++it) (*it)();
  for (auto& t : threads)
    if (t.joinable()) t.join();
}

}  // namespace quorvane_lib

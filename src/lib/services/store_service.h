#pragma once
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "services/key_value_store.h"
#include "shell/service.h"

namespace quorvane_lib {

// The pages' key-value store files. The event loop only checks arguments and
// queues; one worker thread owns every open store, does the file work and
// answers, writing each touched store once per batch of queued commands (and
// before a read of it, so nothing unwritten is ever read). A failed write
// undoes the changes it carried: what the store holds is what was answered.
class StoreService : public Service {
 public:
  StoreService() = default;
  ~StoreService() override;
  StoreService(const StoreService&) = delete;
  StoreService& operator=(const StoreService&) = delete;

  const char* name() const override { return "store"; }
  void add_commands(CommandTable& table) override;
  void before_exit(App&) override { stop(); }

  // A store name is a plain file name ending in ".json" (letters, digits, ".",
  // "-" and "_", no leading dot), so it can never name the program's own
  // files and folders beside it: the logs, the web view's folder, the
  // window-state file, or a store's damaged and temporary copies.
  static bool valid_name(const std::string& name);

  // Runs the store command `op` ("get", "set", ...) for `req`; `respond` is
  // called later from the worker thread. Throws ArgumentError for missing or
  // mistyped arguments.
  void submit(const std::string& op, const CommandRequest& req, Responder respond);
  // Finishes the queued commands and their writes, then ends the worker.
  void stop();

 private:
  struct Task {
    std::string op, store, key;
    nlohmann::json value;
    Responder respond;
  };
  using Answer = std::pair<bool, nlohmann::json>;

  void run();
  void run_task(Task& task);
  // Answers; a responder that fails is logged, never thrown onwards.
  static void answer_safely(Responder& respond, bool ok, nlohmann::json value, const std::string& what);
  // The answer, or nullopt when it waits for the store's next write.
  std::optional<Answer> execute(Task& task);
  KeyValueStore* open(const std::string& name, std::string* error);
  // Keeps what the store holds as written, before its first unwritten change.
  void before_change(KeyValueStore* store);
  void flush(KeyValueStore* store);
  void flush_all();

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Task> queue_;
  bool stopping_ = false;
  std::thread worker_;

  // Worker thread only.
  std::map<std::string, std::unique_ptr<KeyValueStore>> stores_;
  std::map<KeyValueStore*, std::vector<std::pair<Responder, nlohmann::json>>> unsaved_;
  std::map<KeyValueStore*, KeyValueStore::Entries> written_;  // put back when the write fails
};

}  // namespace quorvane_lib

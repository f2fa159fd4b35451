/*
 * Queues the pages' store commands and runs them on one worker thread. submit() checks the
 * arguments and queues a Task; run() takes the whole queue as a batch, passes each task to
 * execute(), then flushes the stores still waiting for a write. Reads are answered at once, while
 * changes park their responder in unsaved_ until flush() has saved the store. written_ holds the
 * entries from before the first unsaved change, so a failed save can be undone. mu_ guards the
 * queue and stopping_; the store maps need no lock because the worker alone touches them.
 */
#include "services/store_service.h"

#include <new>

#include "base/log.h"
#include "base/panic.h"
#include "shell/app.h"

namespace quorvane_lib {

using json = nlohmann::json;

namespace {

constexpr const char* kOps[] = {"load", "get",    "set",     "has",    "delete", "clear", "reset",
                                "keys", "values", "entries", "length", "save",   "reload"};

bool needs_key(const std::string& op) { return op == "get" || op == "set" || op == "has" || op == "delete"; }

bool reads(const std::string& op) {
  return op == "get" || op == "has" || op == "keys" || op == "values" || op == "entries" || op == "length";
}

json parse_stored(const std::string& text) { return json::parse(text); }

}  // namespace

StoreService::~StoreService() { stop(); }

bool StoreService::valid_name(const std::string& name) {
  static constexpr std::string_view kExtension = ".json";
  // ".json" alone is refused, since something must precede the extension; "a.json" is the shortest
  // form that passes.
  if (name.size() <= kExtension.size() || name.size() > 128) return false;
  if (name.compare(name.size() - kExtension.size(), kExtension.size(), kExtension) != 0) return false;
  // The cast matters: isalnum() is undefined for a negative char, which a UTF-8 byte can be.
  if (!std::isalnum(static_cast<unsigned char>(name[0]))) return false;
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_')) return false;
  return true;
}

void StoreService::add_commands(CommandTable& t) {
  // Each handler keeps its own std::string copy of the command name, which submit() needs when the
  // command arrives.
  for (const char* op : kOps)
    t.add_async(std::string("store.") + op, [this, op = std::string(op)](App&, const CommandRequest& req, Responder r) {
      submit(op, req, std::move(r));
    });
}

void StoreService::submit(const std::string& op, const CommandRequest& req, Responder respond) {
  Task task;
  task.op = op;
  task.store = string_arg(req, "path");
  if (!valid_name(task.store)) {
    respond(false, "nome de armazenamento inválido: \"" + task.store +
                       "\" (um nome de arquivo simples terminado em .json, sem pastas)");
    return;
  }
  if (needs_key(op)) task.key = string_arg(req, "key");
  if (op == "set") {
    auto it = req.args.find("value");
    if (it != req.args.end()) task.value = *it;
  }
  task.respond = std::move(respond);
  {
    std::lock_guard lock(mu_);
    if (stopping_) {
      task.respond(false, "armazenamento encerrado");
      return;
    }
    // The worker starts with the first accepted command. Testing stopping_ under the same lock
    // ensures that no thread is started once stop() has set it.
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
    queue_.push_back(std::move(task));
  }
  cv_.notify_one();
}

void StoreService::stop() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_one();
  // A thread cannot join itself, so a call from the worker only sets the flag. A second call finds
  // the thread no longer joinable.
  if (worker_.joinable() && worker_.get_id() != std::this_thread::get_id()) worker_.join();
}

void StoreService::run() {
  // One failure answers its own command with an error; the writer goes on with the next.
  std::unique_lock lock(mu_);
  for (;;) {
    // Stopping also wakes the wait, but the loop ends only on an empty queue, so commands queued
    // before stop() still run and get written.
    cv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (queue_.empty()) break;
    std::deque<Task> batch;
    batch.swap(queue_);
    // The file work runs unlocked, so submit() can go on queueing; what arrives meanwhile forms
    // the next batch.
    lock.unlock();
    for (Task& task : batch) run_task(task);
    flush_all();
    lock.lock();
  }
}

void StoreService::run_task(Task& task) {
  try {
    std::optional<Answer> answer;
    // The inner try turns a failed command into an error answer. The outer one covers a failure
    // while that error's text is being built.
    try {
      answer = execute(task);
    } catch (...) {
      const std::string why = failure_text(std::current_exception());
      log_startup("armazenamento: falha em store." + task.op + ": " + why);
      answer = Answer{false, "armazenamento: falha em store." + task.op + ": " + why};
    }
    if (answer) answer_safely(task.respond, answer->first, std::move(answer->second), "store." + task.op);
  } catch (...) {
    // Short even of the memory for the error's text: the plainest answer there is.
    answer_safely(task.respond, false, nullptr, {});
  }
}

void StoreService::answer_safely(Responder& respond, bool ok, nlohmann::json value, const std::string& what) {
  if (!respond) return;
  try {
    respond(ok, std::move(value));
  } catch (...) {
    try {
      log_startup("armazenamento: resposta de " + what + " não enviada: " + failure_text(std::current_exception()));
    } catch (...) {
    }
  }
}

std::optional<StoreService::Answer> StoreService::execute(Task& task) {
  std::string error;
  KeyValueStore* store = open(task.store, &error);
  if (!store) return Answer{false, error};
  const std::string& op = task.op;
  // Parks the responder with its result until flush() and returns nullopt, so run_task() sends no
  // answer of its own.
  auto after_write = [&](json result) -> std::optional<Answer> {
    unsaved_[store].emplace_back(std::move(task.respond), std::move(result));
    return std::nullopt;
  };

  if (op == "load") return Answer{true, nullptr};
  // A read answers what is written: changes before it are written first, or undone.
  if (reads(op)) flush(store);
  if (op == "get") {
    const std::string* text = store->find(task.key);
    return Answer{true, text ? json{{"exists", true}, {"value", parse_stored(*text)}}
                             : json{{"exists", false}, {"value", nullptr}}};
  }
  if (op == "set") {
    // Checked before before_change(), so a refused value leaves the store untouched and causes no
    // write.
    if (json_depth(task.value) > kStoreMaxDepth)
      return Answer{false, "valor com aninhamento acima de " + std::to_string(kStoreMaxDepth) + " níveis"};
    // With the replace handler, invalid UTF-8 becomes U+FFFD instead of making dump() throw.
    std::string text = task.value.dump(-1, ' ', false, json::error_handler_t::replace);
    before_change(store);
    store->set(task.key, std::move(text));
    return after_write(nullptr);
  }
  if (op == "has") return Answer{true, store->find(task.key) != nullptr};
  if (op == "delete") {
    // Deleting an absent key changes nothing, so it answers false at once without a write.
    if (!store->find(task.key)) return Answer{true, false};
    before_change(store);
    store->erase(task.key);
    return after_write(true);
  }
  if (op == "clear" || op == "reset") {
    before_change(store);
    store->clear();
    return after_write(nullptr);
  }
  if (op == "keys" || op == "values" || op == "entries") {
    json out = json::array();
    out.get_ref<json::array_t&>().reserve(store->size());
    store->for_each([&](const std::string& k, const std::string& v) {
      if (op == "keys") out.push_back(k);
      else if (op == "values") out.push_back(parse_stored(v));
      else out.push_back(json::array({k, parse_stored(v)}));
    });
    return Answer{true, std::move(out)};
  }
  if (op == "length") return Answer{true, store->size()};
  // Forces a write even when nothing changed. Without before_change() it adds no snapshot, so a
  // failure has nothing of its own to undo.
  if (op == "save") return after_write(nullptr);
  if (op == "reload") {
    flush(store);  // what was set before the reload is written first
    auto result = store->load();
    if (result.outcome != KeyValueStore::LoadOutcome::Loaded) return Answer{false, result.message};
    return Answer{true, nullptr};
  }
  return Answer{false, "comando de armazenamento desconhecido: " + op};
}

KeyValueStore* StoreService::open(const std::string& name, std::string* error) {
  if (auto it = stores_.find(name); it != stores_.end()) return it->second.get();
  auto store = std::make_unique<KeyValueStore>(app_data_dir() / name);
  auto result = store->load();
  switch (result.outcome) {
    case KeyValueStore::LoadOutcome::Loaded: return (stores_[name] = std::move(store)).get();
    case KeyValueStore::LoadOutcome::Damaged:
      // The damaged store is kept, so this command reports the damage and the next one finds an
      // empty store that works.
      stores_[name] = std::move(store);  // usable, empty, after the report
      *error = result.message;
      return nullptr;
    case KeyValueStore::LoadOutcome::Failed:
      *error = result.message;  // not kept: the next command tries again
      return nullptr;
  }
  return nullptr;
}

void StoreService::before_change(KeyValueStore* store) {
  // Copies the entries only before the first change since the last write; later changes in the
  // batch must not replace that copy, or a failed write would restore unwritten data.
  if (!written_.contains(store)) written_.emplace(store, store->entries());
}

void StoreService::flush(KeyValueStore* store) {
  auto it = unsaved_.find(store);
  if (it == unsaved_.end()) return;
  // The waiting answers and the snapshot leave the maps before the save, so the store counts as
  // clean afterwards whatever the outcome.
  auto waiting = std::move(it->second);
  unsaved_.erase(it);
  std::optional<KeyValueStore::Entries> written;
  if (auto w = written_.find(store); w != written_.end()) {
    written = std::move(w->second);
    written_.erase(w);
  }
  std::optional<std::string> err;
  try {
    if (forced_failure("store-save:" + store->file().filename().string())) throw std::bad_alloc();
    err = store->save();
  } catch (...) {
    err = failure_text(std::current_exception());
    log_startup("armazenamento: falha ao gravar " + log_text(store->file().string()) + ": " + *err);
  }
  // Every change this write carried is answered with the error, so none of them stays.
  if (err && written) store->restore(std::move(*written));
  for (auto& [respond, result] : waiting) {
    try {
      if (err) answer_safely(respond, false, "falha ao gravar " + store->file().string() + ": " + *err, "gravação");
      else answer_safely(respond, true, std::move(result), "gravação");
    } catch (...) {
      log_startup("armazenamento: resposta de gravação não enviada: " + failure_text(std::current_exception()));
    }
  }
}

// Ends because flush() removes the store's entry from unsaved_ before doing anything else.
void StoreService::flush_all() {
  while (!unsaved_.empty()) flush(unsaved_.begin()->first);
}

}  // namespace quorvane_lib

#include "services/store_service.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include "log.h"
#include "platform/atomic_file.h"
#include "shell/app.h"

namespace quorvane_lib {

using ojson = nlohmann::ordered_json;

std::optional<std::string> KeyValueStore::load() {
  std::ifstream in(file_, std::ios::binary);
  if (!in) {
    data_ = ojson::object();
    return std::nullopt;
  }
  std::ostringstream ss;
  ss << in.rdbuf();
  in.close();
  try {
    ojson parsed = ojson::parse(ss.str());
    if (!parsed.is_object()) throw std::runtime_error("the top level is not an object");
    data_ = std::move(parsed);
    return std::nullopt;
  } catch (const std::exception& e) {
    // Keep the damaged bytes for inspection instead of overwriting them.
    const auto stamp = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch()).count();
    std::filesystem::path aside = file_;
    aside += ".corrupt-" + std::to_string(stamp);
    std::error_code ec;
    std::filesystem::rename(file_, aside, ec);
    data_ = ojson::object();
    const std::string text = "arquivo de armazenamento corrompido: " + file_.string() + " (" + e.what() +
                             "); guardado como " + aside.string();
    log_startup(text);
    return text;
  }
}

std::optional<std::string> KeyValueStore::save() const {
  return platform::write_file_atomically(file_, data_.dump(2));
}

bool StoreService::valid_name(const std::string& name) {
  if (name.empty() || name.size() > 128 || name[0] == '.') return false;
  for (unsigned char c : name)
    if (!(std::isalnum(c) || c == '.' || c == '-' || c == '_')) return false;
  return true;
}

KeyValueStore* StoreService::open(const std::string& name, std::string* error) {
  if (!valid_name(name)) {
    *error = "nome de armazenamento inválido: " + name;
    return nullptr;
  }
  auto it = stores_.find(name);
  if (it != stores_.end()) return it->second.get();
  auto store = std::make_unique<KeyValueStore>(app_data_dir() / name);
  if (auto err = store->load()) {
    *error = *err;
    stores_[name] = std::move(store);  // the store is usable, empty, after the report
    return nullptr;
  }
  return (stores_[name] = std::move(store)).get();
}

void StoreService::add_commands(CommandTable& t) {
  // Each command names its store file with "path"; mutations are saved at once.
  auto with_store = [this](std::function<ojson(KeyValueStore&, const CommandRequest&, bool& changed)> body) {
    return [this, body](App&, const CommandRequest& req, Responder r) {
      std::string error;
      KeyValueStore* store = open(string_arg(req, "path"), &error);
      if (!store) {
        r(false, error);
        return;
      }
      bool changed = false;
      ojson result = body(*store, req, changed);
      if (changed) {
        if (auto err = store->save()) {
          r(false, "falha ao gravar " + store->file().string() + ": " + *err);
          return;
        }
      }
      r(true, nlohmann::json::parse(result.dump()));
    };
  };
  t["store.load"] = with_store([](KeyValueStore&, const CommandRequest&, bool&) { return ojson(nullptr); });
  t["store.get"] = with_store([](KeyValueStore& s, const CommandRequest& req, bool&) {
    const std::string key = string_arg(req, "key");
    auto it = s.data().find(key);
    return it == s.data().end() ? ojson{{"exists", false}, {"value", nullptr}} : ojson{{"exists", true}, {"value", *it}};
  });
  t["store.set"] = with_store([](KeyValueStore& s, const CommandRequest& req, bool& changed) {
    const std::string key = string_arg(req, "key");
    s.data()[key] = req.args.contains("value") ? ojson::parse(req.args["value"].dump()) : ojson(nullptr);
    changed = true;
    return ojson(nullptr);
  });
  t["store.has"] = with_store([](KeyValueStore& s, const CommandRequest& req, bool&) {
    return ojson(s.data().contains(string_arg(req, "key")));
  });
  t["store.delete"] = with_store([](KeyValueStore& s, const CommandRequest& req, bool& changed) {
    changed = s.data().erase(string_arg(req, "key")) > 0;
    return ojson(changed);
  });
  auto clear = [](KeyValueStore& s, const CommandRequest&, bool& changed) {
    s.data() = ojson::object();
    changed = true;
    return ojson(nullptr);
  };
  t["store.clear"] = with_store(clear);
  t["store.reset"] = with_store(clear);
  t["store.keys"] = with_store([](KeyValueStore& s, const CommandRequest&, bool&) {
    ojson out = ojson::array();
    for (auto& [k, v] : s.data().items()) out.push_back(k);
    return out;
  });
  t["store.values"] = with_store([](KeyValueStore& s, const CommandRequest&, bool&) {
    ojson out = ojson::array();
    for (auto& [k, v] : s.data().items()) out.push_back(v);
    return out;
  });
  t["store.entries"] = with_store([](KeyValueStore& s, const CommandRequest&, bool&) {
    ojson out = ojson::array();
    for (auto& [k, v] : s.data().items()) out.push_back(ojson::array({k, v}));
    return out;
  });
  t["store.length"] = with_store([](KeyValueStore& s, const CommandRequest&, bool&) { return ojson(s.data().size()); });
  t["store.save"] = with_store([](KeyValueStore& s, const CommandRequest&, bool& changed) {
    changed = true;
    (void)s;
    return ojson(nullptr);
  });
  t["store.reload"] = [this](App&, const CommandRequest& req, Responder r) {
    const std::string name = string_arg(req, "path");
    std::string error;
    KeyValueStore* store = open(name, &error);
    if (!store) {
      r(false, error);
      return;
    }
    if (auto err = store->load()) {
      r(false, *err);
      return;
    }
    r(true, nullptr);
  };
}

}  // namespace quorvane_lib

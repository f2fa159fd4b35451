#pragma once
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/service.h"

namespace quorvane_lib {

// One JSON object file in the application-data folder, kept in memory and
// written atomically after every change.
class KeyValueStore {
 public:
  explicit KeyValueStore(std::filesystem::path file) : file_(std::move(file)) {}
  // Reads the file; a damaged file is moved aside and reported, the store starts empty.
  std::optional<std::string> load();
  std::optional<std::string> save() const;
  const std::filesystem::path& file() const { return file_; }
  nlohmann::ordered_json& data() { return data_; }

 private:
  std::filesystem::path file_;
  nlohmann::ordered_json data_ = nlohmann::ordered_json::object();
};

class StoreService : public Service {
 public:
  const char* name() const override { return "store"; }
  void add_commands(CommandTable& table) override;
  // A store name is a plain file name: no folders, no leading dot.
  static bool valid_name(const std::string& name);

 private:
  KeyValueStore* open(const std::string& name, std::string* error);
  std::map<std::string, std::unique_ptr<KeyValueStore>> stores_;
};

}  // namespace quorvane_lib

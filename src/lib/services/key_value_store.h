#pragma once
#include <cstddef>
#include <filesystem>
#include <list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

namespace quorvane_lib {

// Where and how a store file's text is damaged. Never holds any of the text
// itself: store files keep session data and secrets.
struct StoreDamage {
  std::string kind;   // a fixed description
  size_t offset = 0;  // byte offset, from 0
  size_t line = 1, column = 1;
  std::string describe() const;  // "<kind> no byte N (linha L, coluna C)"
};

// Deepest nesting a stored value may have, in the file and in what is set.
constexpr size_t kStoreMaxDepth = 1024;

// One JSON object file: top-level keys in the order they were first set, each
// value kept as compact JSON text. Lookups go through a hash index, so load,
// get and set cost no more than the data they touch. Not thread-safe.
class KeyValueStore {
 public:
  explicit KeyValueStore(std::filesystem::path file) : file_(std::move(file)) {}

  enum class LoadOutcome { Loaded, Damaged, Failed };
  struct LoadResult {
    LoadOutcome outcome = LoadOutcome::Loaded;
    std::string message;  // the report for Damaged and Failed
  };
  // Reads the file (missing: empty store) after removing temporaries of killed
  // writes. A damaged file is moved aside under a name of its own, reported
  // and logged, and the store starts empty. Failed (unreadable, not a plain
  // file, cannot be moved aside) leaves the store and the file unchanged.
  LoadResult load();
  // Writes the whole store as compact JSON, atomically.
  std::optional<std::string> save() const;

  const std::filesystem::path& file() const { return file_; }
  size_t size() const { return index_.size(); }
  const std::string* find(std::string_view key) const;
  // A new key goes last; an existing one keeps its place.
  void set(std::string key, std::string value_json);
  bool erase(std::string_view key);
  void clear();
  template <class F>
  void for_each(F&& f) const {
    for (const auto& [k, v] : entries_) f(k, v);
  }
  // The entries as they stand, to be put back with restore() (changes undone).
  using Entries = std::list<std::pair<std::string, std::string>>;
  Entries entries() const { return entries_; }
  void restore(Entries entries);

  // Parses store text into `out`; on damage `out` is unspecified.
  static std::optional<StoreDamage> parse(std::string_view text, KeyValueStore& out);
  std::string serialize() const;

 private:
  std::filesystem::path file_;
  Entries entries_;
  // Views into the list's own keys (list nodes never move).
  std::unordered_map<std::string_view, Entries::iterator> index_;
};

// Appends `s` (valid UTF-8) as a JSON string literal.
void append_json_string(std::string& out, std::string_view s);
// Nesting depth of a value (a scalar is 0), without recursion.
size_t json_depth(const nlohmann::json& value);

}  // namespace quorvane_lib

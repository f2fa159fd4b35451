/*
 * Keeps string keys with their values as JSON text, in insertion order, and stores them as one
 * JSON object in a file. load reads the file and parse runs it through Loader, which rebuilds
 * compact text for each top-level member and hands it to set. serialize joins those texts again
 * for save. entries_ holds the data and index_ maps views of the entries' own keys to their
 * positions, so the two must change together.
 */
#include "services/key_value_store.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "platform/atomic_file.h"
#include "platform/private_file.h"
#include "platform/utf8.h"

namespace quorvane_lib {

namespace {

using json = nlohmann::json;

// Builds the entries from parser events, writing each top-level member's value
// back as compact text. The parser keeps its own stack, so deep input costs no
// native stack here either.
class Loader : public nlohmann::json_sax<json> {
 public:
  explicit Loader(KeyValueStore& out) : out_(out) {}

  bool not_object = false, too_deep = false;

  bool null() override { return scalar("null"); }
  bool boolean(bool v) override { return scalar(v ? "true" : "false"); }
  bool number_integer(number_integer_t v) override { return scalar(std::to_string(v)); }
  bool number_unsigned(number_unsigned_t v) override { return scalar(std::to_string(v)); }
  // The number's own text keeps its precision.
  bool number_float(number_float_t, const string_t& text) override { return scalar(text); }
  bool string(string_t& v) override {
    if (!before_value()) return false;
    append_json_string(value_, v);
    return after_value();
  }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return open('{', true); }
  bool end_object() override { return close('}'); }
  bool start_array(std::size_t) override { return open('[', false); }
  bool end_array() override { return close(']'); }
  // A top-level key names the entry and stays out of value_; a deeper one is part of the value's
  // text. Commas between object members are written here, those between array elements in
  // before_value.
  bool key(string_t& k) override {
    if (frames_.size() == 1) {
      key_ = std::move(k);
      return true;
    }
    if (!frames_.back().first) value_ += ',';
    frames_.back().first = false;
    append_json_string(value_, k);
    value_ += ':';
    return true;
  }
  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception&) override {
    error_position = position;
    return false;
  }
  size_t error_position = 0;

 private:
  struct Frame {
    bool object;
    bool first = true;
  };

  bool before_value() {
    if (frames_.empty()) {
      not_object = true;
      return false;
    }
    if (frames_.size() > 1 && !frames_.back().object) {
      if (!frames_.back().first) value_ += ',';
      frames_.back().first = false;
    }
    return true;
  }
  // One open frame means that a top-level member's value has just ended. For a repeated key set
  // replaces the value in place, so {"a":1,"b":2,"a":3} loads as a=3, b=2.
  bool after_value() {
    if (frames_.size() == 1) {
      // A copy of the exact size; value_ keeps its buffer for the next member.
      out_.set(std::move(key_), std::string(value_));
      key_.clear();
      value_.clear();
    }
    return true;
  }
  bool scalar(std::string_view text) {
    if (!before_value()) return false;
    value_ += text;
    return after_value();
  }
  bool open(char c, bool object) {
    if (frames_.empty()) {
      if (!object) {
        not_object = true;
        return false;
      }
      frames_.push_back({true});
      return true;
    }
    if (!before_value()) return false;
    // frames_ counts the outer object too, so a member's value may itself nest kStoreMaxDepth
    // containers; the next one is refused.
    if (frames_.size() > kStoreMaxDepth) {
      too_deep = true;
      return false;
    }
    value_ += c;
    frames_.push_back({object});
    return true;
  }
  bool close(char c) {
    frames_.pop_back();
    if (frames_.empty()) return true;
    value_ += c;
    return after_value();
  }

  KeyValueStore& out_;
  std::vector<Frame> frames_;
  std::string key_, value_;
};

// Columns count bytes, starting at 1. For offset 4 in a text whose only newline is at byte 1,
// line_start is 2 and the column is 3.
StoreDamage damage_at(std::string_view text, size_t offset, std::string kind) {
  StoreDamage d;
  d.kind = std::move(kind);
  d.offset = offset;
  size_t line_start = 0;
  for (size_t i = 0; i < offset && i < text.size(); ++i)
    if (text[i] == '\n') {
      ++d.line;
      line_start = i + 1;
    }
  d.column = offset - line_start + 1;
  return d;
}

// Where the nesting first goes past the limit (strings skipped).
size_t too_deep_offset(std::string_view text) {
  // A handler that stops the parse gets no position from the parser, so the text is scanned again.
  // The limit below has one level more for the store's outer object, which matches Loader::open.
  size_t depth = 0;
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      else if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '{' || c == '[') {
      if (++depth > kStoreMaxDepth + 1) return i;
    } else if (c == '}' || c == ']') {
      if (depth > 0) --depth;
    }
  }
  return text.size();
}

size_t first_content_offset(std::string_view text) {
  size_t i = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
  return i;
}

}  // namespace

std::string StoreDamage::describe() const {
  return kind + " no byte " + std::to_string(offset) + " (linha " + std::to_string(line) + ", coluna " +
         std::to_string(column) + ")";
}

void append_json_string(std::string& out, std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  out += '"';
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 0xF];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// A scalar gives 0, [] gives 1 and {"a":[1]} gives 2. The list of pending nodes replaces
// recursion, so a deep value can't exhaust the native stack.
size_t json_depth(const nlohmann::json& value) {
  size_t deepest = 0;
  std::vector<std::pair<const nlohmann::json*, size_t>> todo{{&value, 0}};
  while (!todo.empty()) {
    auto [v, depth] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *v) todo.push_back({&child, depth + 1});
  }
  return deepest;
}

// On a syntax error out keeps the members read before it, so a caller that needs its old contents
// passes a separate store.
std::optional<StoreDamage> KeyValueStore::parse(std::string_view text, KeyValueStore& out) {
  out.clear();
  if (const size_t bad = platform::first_invalid_utf8(text); bad != std::string_view::npos)
    return damage_at(text, bad, "bytes que não formam UTF-8 válido");
  Loader loader(out);
  // The last argument makes the parser reject anything but whitespace after the object.
  if (json::sax_parse(text.begin(), text.end(), &loader, nlohmann::detail::input_format_t::json, true))
    return std::nullopt;
  // When a handler stops the parse, error_position stays 0, so the two flags are tested before it.
  if (loader.not_object) return damage_at(text, first_content_offset(text), "o conteúdo não é um objeto JSON");
  if (loader.too_deep)
    return damage_at(text, too_deep_offset(text), "aninhamento acima de " + std::to_string(kStoreMaxDepth) + " níveis");
  // The parser counts the end of input as one more character read.
  if (loader.error_position > text.size()) return damage_at(text, text.size(), "fim inesperado do conteúdo");
  // The position counts the characters read, the offending one included: 5 means byte 4.
  return damage_at(text, loader.error_position == 0 ? 0 : loader.error_position - 1, "erro de sintaxe JSON");
}

std::string KeyValueStore::serialize() const {
  size_t total = 2;
  // The 4 covers two quotes, a colon and a comma; the sixteenth added below leaves room for
  // escapes.
  for (const auto& [k, v] : entries_) total += k.size() + v.size() + 4;
  std::string out;
  out.reserve(total + total / 16);
  out += '{';
  bool first = true;
  for (const auto& [k, v] : entries_) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, k);
    out += ':';
    out += v;
  }
  out += '}';
  return out;
}

// The pointer leads into the entry itself and is no longer valid once that entry is erased or the
// contents are replaced.
const std::string* KeyValueStore::find(std::string_view key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : &it->second->second;
}

void KeyValueStore::set(std::string key, std::string value_json) {
  if (auto it = index_.find(key); it != index_.end()) {
    it->second->second = std::move(value_json);
    return;
  }
  entries_.emplace_back(std::move(key), std::move(value_json));
  auto last = std::prev(entries_.end());
  // The view must point at the key stored in the entry, since the parameter ends with this call.
  index_.emplace(std::string_view(last->first), last);
}

bool KeyValueStore::erase(std::string_view key) {
  auto it = index_.find(key);
  if (it == index_.end()) return false;
  auto entry = it->second;
  // The index goes first because its key is a view of the entry's string.
  index_.erase(it);
  entries_.erase(entry);
  return true;
}

// The index is built before either swap, so an exception while building leaves the store as it
// was. The iterators stay valid through the swap and then point into entries_. Keys must be
// distinct: the index keeps the first of two equal ones, while serialize would write both.
void KeyValueStore::restore(Entries entries) {
  std::unordered_map<std::string_view, Entries::iterator> index;
  index.reserve(entries.size());
  for (auto it = entries.begin(); it != entries.end(); ++it) index.emplace(std::string_view(it->first), it);
  entries_.swap(entries);
  index_.swap(index);
}

void KeyValueStore::clear() {
  index_.clear();
  entries_.clear();
}

// A missing file counts as an empty store. Failed leaves the entries in memory untouched, while
// Damaged means they were cleared and the bad file now has another name.
KeyValueStore::LoadResult KeyValueStore::load() {
  platform::remove_stale_temporaries(file_);
  platform::FileRead read = platform::read_regular_file(file_);
  switch (read.status) {
    case platform::FileRead::Status::Missing: clear(); return {};
    case platform::FileRead::Status::NotRegular:
      return {LoadOutcome::Failed, "não foi possível ler " + file_.string() + ": não é um arquivo comum"};
    case platform::FileRead::Status::Failed:
      return {LoadOutcome::Failed, "não foi possível ler " + file_.string() + ": " + read.error};
    case platform::FileRead::Status::Ok: break;
  }
  const std::string& text = read.text;

  // Parsing into a second store keeps the current contents until the whole text has been accepted.
  KeyValueStore fresh(file_);
  const auto damage = parse(text, fresh);
  if (!damage) {
    entries_.swap(fresh.entries_);
    index_.swap(fresh.index_);
    return {};
  }
  // Keep the damaged bytes for inspection instead of overwriting them.
  const auto stamp =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  std::string error;
  const std::string report = "arquivo de armazenamento corrompido: " + file_.string() + " (" + damage->describe() + ")";
  const auto aside = platform::move_aside(file_, ".corrupt-" + std::to_string(stamp), &error);
  if (!aside) {
    const std::string text_out = report + "; não foi possível guardá-lo à parte: " + error;
    log_startup(log_text(text_out));
    return {LoadOutcome::Failed, text_out};
  }
  const std::string text_out = report + "; guardado como " + aside->string();
  // Cleared after the file has its new name, so a failed move leaves the entries in memory as they
  // were.
  clear();
  log_startup(log_text(text_out));
  return {LoadOutcome::Damaged, text_out};
}

std::optional<std::string> KeyValueStore::save() const { return platform::write_file_atomically(file_, serialize()); }

}  // namespace quorvane_lib

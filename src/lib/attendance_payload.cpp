/*
 * Converts the attendance session record between JSON and its struct, and works out where a docked
 * window goes. Decoding accepts a parsed tree or raw text, and both routes reduce the input to a
 * list of members or elements that the same two decoders check against one field table. The first
 * problem found ends decoding and becomes the message. The text route has its own SAX handler,
 * because an ordinary tree would lose repeated top-level keys, and it sorts the members so that
 * both routes meet them in the same order. Encoding writes the fields back in table order.
 */
#include "attendance_payload.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>
#include <vector>

namespace quorvane_lib {

namespace {

using json = nlohmann::json;

// What a field accepts: u64 a non-negative integer, text a string, optional_text a string or null,
// and any every JSON value, null included.
enum class Kind { u64, text, optional_text, any };

struct Field {
  const char* key;
  Kind kind;
  // Concerns presence in the object form only: clientData may be null but its key must be there.
  // The array form needs all positions filled, whatever this says.
  bool required;
};

// Field order: the order of the encoded object and of the array form.
constexpr std::array<Field, 14> kFields{{
    {"sessionVersion", Kind::u64, true},
    {"callId", Kind::text, true},
    {"linkedId", Kind::text, true},
    {"callerNumber", Kind::optional_text, false},
    {"queueName", Kind::optional_text, false},
    {"campaignId", Kind::optional_text, false},
    {"campaignName", Kind::optional_text, false},
    {"bridgedAt", Kind::text, true},
    {"tenantSlug", Kind::text, true},
    {"agentId", Kind::text, true},
    {"agentName", Kind::optional_text, false},
    {"agentExtension", Kind::optional_text, false},
    {"clientData", Kind::any, true},
    {"attendanceConfig", Kind::any, true},
}};

constexpr const char* kStructName = "struct AttendanceSessionPayload";

// Names a refused value for the message. Strings go through dump(), so they appear quoted and
// escaped, and 2.5 becomes "floating point `2.5`".
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned: return "integer `" + v.dump() + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::string: return "string " + v.dump();
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: break;
  }
  return "value";
}

// For example, true in a text field gives "invalid type: boolean `true`, expected a string".
std::string invalid_type(const json& v, const char* expected) {
  return "invalid type: " + describe(v) + ", expected " + expected;
}

// The case numbers here and in text_slot are positions in kFields. Reordering or inserting a field
// means changing both switches, and also the 12 in assign, which dereferences the returned pointer
// without testing it.
std::optional<std::string>* optional_slot(AttendanceSessionPayload& p, size_t i) {
  switch (i) {
    case 3: return &p.caller_number;
    case 4: return &p.queue_name;
    case 5: return &p.campaign_id;
    case 6: return &p.campaign_name;
    case 10: return &p.agent_name;
    case 11: return &p.agent_extension;
    default: return nullptr;
  }
}

std::string* text_slot(AttendanceSessionPayload& p, size_t i) {
  switch (i) {
    case 1: return &p.call_id;
    case 2: return &p.linked_id;
    case 7: return &p.bridged_at;
    case 8: return &p.tenant_slug;
    case 9: return &p.agent_id;
    default: return nullptr;
  }
}

// Decodes one value into field i; the refusal message otherwise.
std::optional<std::string> assign(AttendanceSessionPayload& p, size_t i, const json& v) {
  switch (kFields[i].kind) {
    case Kind::u64:
      // Unsigned comes first because is_number_integer() is true for unsigned values too, and
      // those above the int64 range would not survive the signed read below. A tree built in code
      // may hold 5 as a signed number, which is accepted there; -1 is refused.
      if (v.is_number_unsigned()) {
        p.session_version = v.get<uint64_t>();
      } else if (v.is_number_integer()) {
        const int64_t n = v.get<int64_t>();
        if (n < 0) return "invalid value: integer `" + std::to_string(n) + "`, expected u64";
        p.session_version = static_cast<uint64_t>(n);
      } else {
        // Fractions, exponents and integers past 64 bits all arrive as floating point.
        return invalid_type(v, "u64");
      }
      return std::nullopt;
    case Kind::text:
      if (!v.is_string()) return invalid_type(v, "a string");
      *text_slot(p, i) = v.get<std::string>();
      return std::nullopt;
    case Kind::optional_text:
      if (v.is_null()) {
        // Null ends up the same as an absent key: the optional is empty.
        optional_slot(p, i)->reset();
      } else if (v.is_string()) {
        *optional_slot(p, i) = v.get<std::string>();
      } else {
        return invalid_type(v, "a string");
      }
      return std::nullopt;
    case Kind::any: (i == 12 ? p.client_data : p.attendance_config) = v; return std::nullopt;
  }
  return std::nullopt;
}

// Leaves payload empty, which is how a caller recognises a failure.
AttendancePayloadDecode fail(std::string message) {
  AttendancePayloadDecode d;
  d.error = std::move(message);
  return d;
}

// Members must already be in ascending byte order of their keys (duplicates adjacent).
AttendancePayloadDecode decode_members(const std::vector<std::pair<std::string_view, const json*>>& members) {
  AttendanceSessionPayload p;
  std::array<bool, kFields.size()> set{};
  for (const auto& [key, value] : members) {
    const auto it = std::find_if(kFields.begin(), kFields.end(), [k = key](const Field& f) { return k == f.key; });
    // Unknown keys are skipped, even when repeated.
    if (it == kFields.end()) continue;
    const size_t i = static_cast<size_t>(it - kFields.begin());
    // Tested before the value is decoded, so a second "callId" is reported as a duplicate even if
    // its value also has the wrong type.
    if (set[i]) return fail("duplicate field `" + std::string(key) + "`");
    if (auto err = assign(p, i, *value)) return fail(*err);
    set[i] = true;
  }
  // Runs after all present members are decoded, so a wrong type is reported ahead of a missing
  // field. Gaps are found in table order: an empty object reports sessionVersion.
  for (size_t i = 0; i < kFields.size(); ++i) {
    if (kFields[i].required && !set[i]) return fail(std::string("missing field `") + kFields[i].key + "`");
  }
  AttendancePayloadDecode d;
  d.payload = std::move(p);
  return d;
}

AttendancePayloadDecode decode_elements(const std::vector<const json*>& elements) {
  AttendanceSessionPayload p;
  const size_t n = elements.size();
  for (size_t i = 0; i < kFields.size(); ++i) {
    // The length is checked position by position, so a bad early element is reported before a
    // short array. Three valid elements give "invalid length 3"; with 16, the first 14 are decoded
    // before the excess is refused.
    if (i >= n) return fail("invalid length " + std::to_string(n) + ", expected " + kStructName + " with 14 elements");
    if (auto err = assign(p, i, *elements[i])) return fail(*err);
  }
  if (n > kFields.size()) return fail("invalid length " + std::to_string(n) + ", expected fewer elements in array");
  AttendancePayloadDecode d;
  d.payload = std::move(p);
  return d;
}

// Keeps the top-level members (or elements) in text order, duplicates included;
// nested values become ordinary trees (a repeated nested key keeps its last value).
class TopLevelSax : public nlohmann::json_sax<json> {
 public:
  enum class Top { none, object, array, scalar };
  Top top = Top::none;
  std::vector<std::pair<std::string, json>> members;
  std::vector<json> elements;
  json scalar;
  std::string error;

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  // Signed, unsigned and floating numbers keep their own JSON type, which assign and describe rely
  // on.
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(Top::object, json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Top::array, json::array()); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    (depth_ == 1 ? top_key_ : nested_key_) = k;
    // One nested key is enough for all depths: a key's value follows it at once, and place() uses
    // the key before a deeper one can arrive.
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) override {
    error = ex.what();
    // Returning false stops the parse and makes sax_parse return false.
    return false;
  }

 private:
  // Stores a value where the parse currently stands and returns its address, so that open() can
  // keep it as the parent of what follows.
  json* place(json v) {
    if (depth_ == 0) {
      top = Top::scalar;
      scalar = std::move(v);
      return &scalar;
    }
    if (depth_ == 1) {
      if (top == Top::object) {
        // Growing this vector may move its elements, but it grows only at depth 1, when no nested
        // container is open and stack_ holds no pointers.
        members.emplace_back(top_key_, std::move(v));
        return &members.back().second;
      }
      elements.push_back(std::move(v));
      return &elements.back();
    }
    json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    json& slot = parent[nested_key_];
    slot = std::move(v);
    return &slot;
  }

  bool put(json v) {
    place(std::move(v));
    return true;
  }

  bool open(Top kind, json empty) {
    if (depth_ == 0) {
      // The top-level container itself is not stored, only its kind, so stack_ holds one entry
      // fewer than depth_. In [{"a":[1]}] the innermost array is at depth 3 with two entries.
      top = kind;
    } else {
      stack_.push_back(place(std::move(empty)));
    }
    ++depth_;
    return true;
  }

  bool close() {
    --depth_;
    // Closing the top level brings the depth to 0 and has nothing to pop.
    if (depth_ >= 1) stack_.pop_back();
    return true;
  }

  size_t depth_ = 0;
  std::string top_key_;
  std::string nested_key_;
  std::vector<json*> stack_;  // open containers below the top level
};

}  // namespace

bool AttendanceSessionPayload::docked() const {
  if (!attendance_config.is_object()) return true;
  const auto it = attendance_config.find("docked");
  // Only a boolean false undocks; a missing key, 0 or the string "false" leaves the window docked.
  return !(it != attendance_config.end() && it->is_boolean() && !it->get<bool>());
}

AttendancePayloadDecode decode_attendance_payload(const json& value) {
  if (value.is_object()) {
    // The views and pointers borrow from value; nothing is copied until assign stores it.
    std::vector<std::pair<std::string_view, const json*>> members;
    for (const auto& [key, v] : value.items()) members.emplace_back(key, &v);
    // nlohmann::json keeps object keys in std::map order, which is byte order.
    return decode_members(members);
  }
  if (value.is_array()) {
    std::vector<const json*> elements;
    for (const auto& v : value) elements.push_back(&v);
    return decode_elements(elements);
  }
  return fail(invalid_type(value, kStructName));
}

AttendancePayloadDecode decode_attendance_payload_text(std::string_view json_text) {
  TopLevelSax sax;
  if (!json::sax_parse(json_text.begin(), json_text.end(), &sax)) {
    return fail(sax.error.empty() ? std::string("invalid JSON") : sax.error);
  }
  switch (sax.top) {
    case TopLevelSax::Top::object: {
      std::vector<std::pair<std::string_view, const json*>> members;
      for (const auto& [key, v] : sax.members) members.emplace_back(key, &v);
      // Brings the members into the key order a parsed tree has, so both routes report the same
      // first error. Equal keys end up adjacent, in text order.
      std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      return decode_members(members);
    }
    case TopLevelSax::Top::array: {
      std::vector<const json*> elements;
      for (const auto& v : sax.elements) elements.push_back(&v);
      return decode_elements(elements);
    }
    case TopLevelSax::Top::scalar: return fail(invalid_type(sax.scalar, kStructName));
    case TopLevelSax::Top::none: break;
  }
  return fail("invalid JSON");
}

nlohmann::ordered_json encode_attendance_payload(const AttendanceSessionPayload& p) {
  const auto opt = [](const std::optional<std::string>& s) -> nlohmann::ordered_json {
    return s ? nlohmann::ordered_json(*s) : nlohmann::ordered_json(nullptr);
  };
  // ordered_json keeps insertion order, so the order of these assignments is the output order and
  // has to follow kFields.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["sessionVersion"] = p.session_version;
  out["callId"] = p.call_id;
  out["linkedId"] = p.linked_id;
  out["callerNumber"] = opt(p.caller_number);
  out["queueName"] = opt(p.queue_name);
  out["campaignId"] = opt(p.campaign_id);
  out["campaignName"] = opt(p.campaign_name);
  out["bridgedAt"] = p.bridged_at;
  out["tenantSlug"] = p.tenant_slug;
  out["agentId"] = p.agent_id;
  out["agentName"] = opt(p.agent_name);
  out["agentExtension"] = opt(p.agent_extension);
  // Converting from the sorted tree keeps nested keys in ascending order.
  out["clientData"] = nlohmann::ordered_json(p.client_data);
  out["attendanceConfig"] = nlohmann::ordered_json(p.attendance_config);
  return out;
}

std::optional<WindowPoint> attendance_dock_position(bool docked, std::optional<WindowPoint> main_outer_position,
                                                    std::optional<WindowSize> main_outer_size) {
  if (!docked || !main_outer_position || !main_outer_size) return std::nullopt;
  constexpr int64_t kGap = 8;
  // Added in 64 bits so that extreme positions cannot overflow before the clamp. A main window at
  // x 100 with width 1280 gives 1388.
  const int64_t x = int64_t{main_outer_position->x} + main_outer_size->width + kGap;
  const int64_t clamped =
      std::clamp<int64_t>(x, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max());
  return WindowPoint{static_cast<int32_t>(clamped), main_outer_position->y};
}

}  // namespace quorvane_lib

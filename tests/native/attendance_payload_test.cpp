/*
 * Checks how an attendance record is decoded from raw text and from a parsed JSON tree, how it is
 * encoded back, and how dock state and dock position are worked out. Most decoding cases start
 * from one complete record, drop keys by name and append replacements, so a row differs from a
 * good record only in what it tests. Each row goes through the text decoder and, unless the point
 * is visible only in the text, through the tree decoder, and both must agree on error and payload.
 */
#include "attendance_payload.h"

#include <gtest/gtest.h>

#include <limits>

using namespace quorvane_lib;
using json = nlohmann::json;

namespace {

// A complete record with every optional text present, as the page sends it.
std::string valid_members() {
  // Written without the outer braces so that object_with can add them and parse the result.
  return R"("sessionVersion": 1717171717171, "callId": "c-1", "linkedId": "l-1", "callerNumber": "5511",)"
         R"( "queueName": "q", "campaignId": "7", "campaignName": "Vendas", "bridgedAt": "2024-05-31T12:00:00Z",)"
         R"( "tenantSlug": "acme", "agentId": "a-9", "agentName": "Ana", "agentExtension": "201",)"
         R"( "clientData": {"b": 1, "a": [true, null]}, "attendanceConfig": {"docked": true})";
}

// The valid record with `key` removed (when given) and `extra` members appended.
std::string object_with(const std::string& drop, const std::string& extra = "") {
  // The parsed tree is only a lookup by key. nlohmann::json keeps object keys sorted, so dumping
  // it whole would put agentId first and lose the page's order.
  json j = json::parse("{" + valid_members() + "}");
  std::string out = "{";
  bool first = true;
  // Rebuild in the page's order so the text path sees realistic input.
  for (const char* key :
       {"sessionVersion", "callId", "linkedId", "callerNumber", "queueName", "campaignId", "campaignName", "bridgedAt",
        "tenantSlug", "agentId", "agentName", "agentExtension", "clientData", "attendanceConfig"}) {
    // `drop` needs a comma at both ends, as in ",callId,agentId,", because each key is searched
    // together with its own commas. A bare "callId" would drop nothing.
    if (drop.find(std::string(",") + key + ",") != std::string::npos) continue;
    out += (first ? "" : ", ") + json(key).dump() + ": " + j.at(key).dump();
    first = false;
  }
  // Appended as raw text, never parsed here, so it can carry what a tree would lose: a repeated
  // key, or a number spelled 1e3. It lands after the kept members, so a repeated callId is the
  // second one in the text.
  if (!extra.empty()) out += (first ? "" : ", ") + extra;
  return out + "}";
}

// One input and its exact error text. Rows marked text_only skip the tree decoder: json::parse
// keeps a single value for a repeated key and stores 1e3 as a plain double.
struct Case {
  const char* name;
  std::string text;
  std::string error;       // empty: decodes
  bool text_only = false;  // duplicates and number spelling are visible only in the text
};

// Several rows fix which error wins when a record has more than one fault. A refused value beats a
// missing field. Of two refused values the one whose key sorts first is reported, so agentId 6 is
// named although callId 5 comes earlier in the text. Of two missing fields the one earlier in the
// record's own order is named: sessionVersion before agentId.
TEST(AttendancePayloadTest, DecodingRules) {
  // The limit is 18446744073709551615. One more no longer fits an unsigned 64-bit integer, so the
  // parser reads it as a double, which is why that row's error speaks of a floating point.
  const std::string u64max = std::to_string(std::numeric_limits<uint64_t>::max());
  // The array rows give the fields by position, in the record's order. [1, 2] fails on its second
  // element, callId, before its length matters, while 13 acceptable elements fail on length alone.
  // Null passes in the places of the optional texts, such as the fourth, but not in the third,
  // linkedId.
  const std::vector<Case> cases = {
      {"complete", object_with(""), ""},
      {"missing bridgedAt", object_with(",bridgedAt,"), "missing field `bridgedAt`"},
      {"null bridgedAt", object_with(",bridgedAt,", R"("bridgedAt": null)"), "invalid type: null, expected a string"},
      {"callId and agentId numbers: agentId sorts first",
       object_with(",callId,agentId,", R"("callId": 5, "agentId": 6)"), "invalid type: integer `6`, expected a string"},
      {"missing callId and attendanceConfig", object_with(",callId,attendanceConfig,"), "missing field `callId`"},
      {"refused value beats missing field", object_with(",callId,queueName,", R"("queueName": 5)"),
       "invalid type: integer `5`, expected a string"},
      {"missing sessionVersion first", object_with(",sessionVersion,agentId,"), "missing field `sessionVersion`"},
      {"missing clientData", object_with(",clientData,"), "missing field `clientData`"},
      {"negative version", object_with(",sessionVersion,", R"("sessionVersion": -1)"),
       "invalid value: integer `-1`, expected u64"},
      {"fractional version", object_with(",sessionVersion,", R"("sessionVersion": 1.5)"),
       "invalid type: floating point `1.5`, expected u64"},
      {"version 1.0", object_with(",sessionVersion,", R"("sessionVersion": 1.0)"),
       "invalid type: floating point `1.0`, expected u64", true},
      {"version 1e3", object_with(",sessionVersion,", R"("sessionVersion": 1e3)"),
       "invalid type: floating point `1000.0`, expected u64", true},
      {"version as text", object_with(",sessionVersion,", R"("sessionVersion": "1")"),
       "invalid type: string \"1\", expected u64"},
      {"version beyond 64 bits", object_with(",sessionVersion,", R"("sessionVersion": 18446744073709551616)"),
       "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
      {"version at the u64 limit", object_with(",sessionVersion,", "\"sessionVersion\": " + u64max), ""},
      {"version zero", object_with(",sessionVersion,", R"("sessionVersion": 0)"), ""},
      {"callerNumber null", object_with(",callerNumber,", R"("callerNumber": null)"), ""},
      {"callerNumber missing", object_with(",callerNumber,"), ""},
      {"callerNumber number", object_with(",callerNumber,", R"("callerNumber": 5511)"),
       "invalid type: integer `5511`, expected a string"},
      {"agentName boolean", object_with(",agentName,", R"("agentName": false)"),
       "invalid type: boolean `false`, expected a string"},
      {"callId object", object_with(",callId,", R"("callId": {})"), "invalid type: map, expected a string"},
      {"callId array", object_with(",callId,", R"("callId": [])"), "invalid type: sequence, expected a string"},
      {"empty texts are values", object_with(",callId,", R"("callId": "")"), ""},
      {"unknown key ignored", object_with("", R"("zzz": {"whatever": [1]}, "AAA": null)"), ""},
      {"key case differs", object_with(",callId,", R"("CallId": "c")"), "missing field `callId`"},
      {"null generic values",
       object_with(",clientData,attendanceConfig,", R"("clientData": null, "attendanceConfig": null)"), ""},
      {"duplicate field", object_with("", R"("callId": "again")"), "duplicate field `callId`", true},
      {"duplicate with a refused first value", object_with(",agentId,", R"("agentId": 5, "agentId": "x")"),
       "invalid type: integer `5`, expected a string", true},
      {"text top level", R"("x")", "invalid type: string \"x\", expected struct AttendanceSessionPayload"},
      {"number top level", "7", "invalid type: integer `7`, expected struct AttendanceSessionPayload"},
      {"null top level", "null", "invalid type: null, expected struct AttendanceSessionPayload"},
      {"array of 14", R"([1, "c", "l", null, null, null, null, "b", "t", "a", null, null, {"x": 1}, null])", ""},
      {"array of 13", R"([1, "c", "l", null, null, null, null, "b", "t", "a", null, null, {}])",
       "invalid length 13, expected struct AttendanceSessionPayload with 14 elements"},
      {"empty array", "[]", "invalid length 0, expected struct AttendanceSessionPayload with 14 elements"},
      {"array of 15", R"([1, "c", "l", null, null, null, null, "b", "t", "a", null, null, {}, null, 5])",
       "invalid length 15, expected fewer elements in array"},
      {"array with a refused element", R"([1, 2])", "invalid type: integer `2`, expected a string"},
      {"array: null required text", R"([1, "c", null])", "invalid type: null, expected a string"},
  };
  for (const Case& c : cases) {
    const auto from_text = decode_attendance_payload_text(c.text);
    EXPECT_EQ(from_text.error, c.error) << c.name;
    // Payload and error exclude each other: a payload is there exactly when the error is empty.
    EXPECT_EQ(from_text.payload.has_value(), c.error.empty()) << c.name;
    // A row that gets here must be valid JSON, since json::parse throws on anything else.
    // Malformed text has its own test below.
    if (!c.text_only) {
      const auto from_tree = decode_attendance_payload(json::parse(c.text));
      EXPECT_EQ(from_tree.error, c.error) << c.name << " (parsed)";
      // Compares two optionals, so it also holds for refused rows, where both are empty.
      EXPECT_EQ(from_tree.payload, from_text.payload) << c.name << " (parsed)";
    }
  }
}

TEST(AttendancePayloadTest, DecodedValues) {
  // The largest version must arrive without passing through a double, which would round it up to
  // 18446744073709551616. callerNumber is dropped and not replaced, so it must decode to an empty
  // optional.
  const auto d = decode_attendance_payload_text(
      object_with(",callerNumber,sessionVersion,", R"("sessionVersion": 18446744073709551615)"));
  ASSERT_TRUE(d.payload) << d.error;
  EXPECT_EQ(d.payload->session_version, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(d.payload->caller_number, std::nullopt);
  EXPECT_EQ(d.payload->agent_extension, "201");
  // JSON objects compare by content, so the order in which a and b are written here does not
  // matter.
  EXPECT_EQ(d.payload->client_data, json::parse(R"({"a": [true, null], "b": 1})"));
}

// Covers empty text, an unclosed object, a trailing comma, two values in a row and a byte that is
// not valid UTF-8. Only the presence of an error is required, not its wording.
TEST(AttendancePayloadTest, MalformedTextIsRefused) {
  for (const char* text : {"", "{", R"({"callId": "a",})", "{} {}", "{\"callId\": \"\xff\"}"})
    EXPECT_FALSE(decode_attendance_payload_text(text).error.empty()) << text;
}

// The input is shuffled, holds an unknown key and leaves out four optional texts. The output must
// drop zzz, write the missing texts as null and restore the record's order, while keys inside
// clientData come out sorted at each depth.
TEST(AttendancePayloadTest, EncodeWritesAllKeysInOrderAndSortsNestedObjects) {
  const auto d = decode_attendance_payload_text(
      R"({"zzz": 1, "agentId": "a", "tenantSlug": "t", "bridgedAt": "b", "linkedId": "l", "callId": "c",)"
      R"( "sessionVersion": 42, "queueName": null, "agentName": "Ana",)"
      R"( "clientData": {"z": {"y": 1, "x": 2.5}, "a": [{"k2": 0, "k1": -3}]}, "attendanceConfig": null})");
  ASSERT_TRUE(d.payload) << d.error;
  // Compared as text because comparing JSON objects by content could miss a wrong key order.
  EXPECT_EQ(encode_attendance_payload(*d.payload).dump(),
            R"({"sessionVersion":42,"callId":"c","linkedId":"l","callerNumber":null,"queueName":null,)"
            R"("campaignId":null,"campaignName":null,"bridgedAt":"b","tenantSlug":"t","agentId":"a",)"
            R"("agentName":"Ana","agentExtension":null,)"
            R"("clientData":{"a":[{"k1":-3,"k2":0}],"z":{"x":2.5,"y":1}},"attendanceConfig":null})");

  // Round trip: a missing optional text is written as null and null decodes to the same empty
  // value, so the second record equals the first.
  const auto again = decode_attendance_payload_text(encode_attendance_payload(*d.payload).dump());
  ASSERT_TRUE(again.payload) << again.error;
  EXPECT_EQ(*again.payload, *d.payload);
}

// Only the boolean false under the key docked undocks. The text "false", 0, null, a missing key
// and a config that is not an object, even a bare false, all leave it docked.
TEST(AttendancePayloadTest, DockedUnlessConfigSaysFalse) {
  const struct {
    const char* config;
    bool docked;
  } rows[] = {
      {R"({"docked": false})", false},
      {R"({"docked": true})", true},
      {R"({"docked": "false"})", true},
      {R"({"docked": 0})", true},
      {R"({"docked": null})", true},
      {"{}", true},
      {"null", true},
      {"[false]", true},
      {"false", true},
  };
  for (const auto& r : rows) {
    AttendanceSessionPayload p;
    p.attendance_config = json::parse(r.config);
    EXPECT_EQ(p.docked(), r.docked) << r.config;
  }
}

// The expected x is the position's x plus the width plus a gap of 8, with y unchanged: 300 + 660 +
// 8 = 968, and -2000 + 500 + 8 = -1492. Near the int32 limit, max - 10 + 400 + 8 would overflow,
// so the result stops at the maximum. Undocked, or without a position or a size, there is no
// result.
TEST(AttendancePayloadTest, DockPosition) {
  const struct {
    bool docked;
    std::optional<WindowPoint> pos;
    std::optional<WindowSize> size;
    std::optional<WindowPoint> expected;
  } rows[] = {
      {true, WindowPoint{300, 40}, WindowSize{660, 1000}, WindowPoint{968, 40}},
      {true, WindowPoint{-2000, -30}, WindowSize{500, 700}, WindowPoint{-1492, -30}},
      {true, WindowPoint{std::numeric_limits<int32_t>::max() - 10, 0}, WindowSize{400, 700},
       WindowPoint{std::numeric_limits<int32_t>::max(), 0}},
      {false, WindowPoint{300, 40}, WindowSize{660, 1000}, std::nullopt},
      {true, std::nullopt, WindowSize{660, 1000}, std::nullopt},
      {true, WindowPoint{300, 40}, std::nullopt, std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(attendance_dock_position(r.docked, r.pos, r.size), r.expected);
}

}  // namespace

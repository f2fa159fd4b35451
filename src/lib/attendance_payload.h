#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quorvane_lib {

// The client-record session record: built by the main window's page, decoded by
// "show_attendance_window", broadcast to the client-record page.
struct AttendanceSessionPayload {
  uint64_t session_version = 0;
  std::string call_id;
  std::string linked_id;
  std::optional<std::string> caller_number;
  std::optional<std::string> queue_name;
  std::optional<std::string> campaign_id;
  std::optional<std::string> campaign_name;
  std::string bridged_at;
  std::string tenant_slug;
  std::string agent_id;
  std::optional<std::string> agent_name;
  std::optional<std::string> agent_extension;
  nlohmann::json client_data;        // any JSON value; object keys kept sorted
  nlohmann::json attendance_config;  // any JSON value

  // False exactly when attendanceConfig is an object whose "docked" is the JSON value false.
  bool docked() const;

  bool operator==(const AttendanceSessionPayload&) const = default;
};

// Either a record or the decoding message.
struct AttendancePayloadDecode {
  std::optional<AttendanceSessionPayload> payload;
  std::string error;
};

// From an already parsed value (object or array form). Keys of a parsed object
// are unique already, so only the text form can report a duplicate field.
AttendancePayloadDecode decode_attendance_payload(const nlohmann::json& value);

// From the raw JSON text of the value: also reports "duplicate field `{key}`",
// and tells 1.0 or 1e3 (refused for sessionVersion) from 1.
AttendancePayloadDecode decode_attendance_payload_text(std::string_view json_text);

// All 14 keys in field order; absent optional texts as null.
nlohmann::ordered_json encode_attendance_payload(const AttendanceSessionPayload& payload);

struct WindowPoint {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const WindowPoint&) const = default;
};
struct WindowSize {
  int32_t width = 0;
  int32_t height = 0;
};

// Where the client-record window's outer top-left corner goes, in physical pixels:
// 8 to the right of the main window's outer right edge, top edges aligned.
// Nothing when not docked or when either geometry read failed. Saturates at the
// 32-bit limits instead of overflowing.
std::optional<WindowPoint> attendance_dock_position(bool docked, std::optional<WindowPoint> main_outer_position,
                                                    std::optional<WindowSize> main_outer_size);

}  // namespace quorvane_lib

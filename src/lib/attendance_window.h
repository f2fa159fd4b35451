#pragma once
#include "attendance_payload.h"
#include "shell/command.h"

namespace quorvane_lib {

class ShellWindow;
struct WindowSpec;

// The client-record window: its settings, the events that give its page the
// record and announce its close, and the page's request for the record it may
// have missed while it was still loading.
inline constexpr const char* kAttendanceLabel = "attendance";
inline constexpr char kAttendanceSessionInitEvent[] = "attendance:session_init";
inline constexpr char kAttendanceSessionUpdatedEvent[] = "attendance:session_updated";
inline constexpr char kAttendanceClosingEvent[] = "attendance:closing";
inline constexpr char kAttendanceSessionRequestEvent[] = "attendance:request_session";

WindowSpec attendance_window_spec();

// The four client-record window commands.
void add_attendance_window_commands(CommandTable& table);
// Keeps the window's state and answers the page's record requests (before any command runs).
void start_attendance_window(App& app);

// Moves the window 8 physical pixels right of the main window's outer edge,
// top edges aligned. Nothing moves when the main window or its geometry is missing.
void dock_attendance_window(App& app, ShellWindow& window);

}  // namespace quorvane_lib

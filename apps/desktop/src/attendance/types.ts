// The client-record session record as both windows see it.
export type { AttendanceSessionPayload } from "../lib/attendanceRecord";

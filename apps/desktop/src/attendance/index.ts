export * from "./types";
export * from "./attendanceWindow";
export * from "./liveToken";
export * from "./finalize";
export * from "./screenPop";
export * from "./useAttendance";

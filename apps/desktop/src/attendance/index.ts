export * from "./types";
export * from "./attendanceWindow";
export * from "./liveToken";
export * from "./finalize";

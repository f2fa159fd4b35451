export { AttendanceWindowPage, default } from "./AttendanceWindowPage";
export { AttendanceTitleBar, FieldRow, OutcomeDialog, PauseMenu } from "./parts";
export { elapsedSeconds, formatFieldValue, formatMmSs, outcomeColor } from "./format";
export { RecordStore } from "./recordStore";
export type { PauseReason, RecordState } from "./recordStore";

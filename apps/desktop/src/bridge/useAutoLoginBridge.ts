import { useEffect } from "react";
import { installAutoLoginBridge, type AutoLoginCallback } from "./autoLoginBridge";

export function useAutoLoginBridge(onAutoLogin: AutoLoginCallback): void {
  useEffect(() => installAutoLoginBridge(onAutoLogin), [onAutoLogin]);
}

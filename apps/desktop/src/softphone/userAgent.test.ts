import { expect, it } from "vitest";
import { buildUserAgentOptions } from "./userAgent";

it.each([
  [
    { sipUser: "1001", sipPassword: "s3cret", sipRealm: "pbx.example", wsServer: "wss://pbx.example/ws", extensionNumber: "1001", extensionName: "Ana Lima" },
    {
      uri: "sip:1001@pbx.example",
      contact_uri: "sip:1001@pbx.example;transport=ws",
      password: "s3cret",
      realm: "pbx.example",
      display_name: "Ana Lima",
      register: true,
      register_expires: 300,
      session_timers: false,
      connection_recovery_min_interval: 2,
      connection_recovery_max_interval: 30,
    },
  ],
  [
    { sipUser: "2002", sipPassword: "", sipRealm: "10.0.0.5", wsServer: "ws://10.0.0.5:8088/ws", wsServerFallback: "ws://b/ws", extensionNumber: "2002", extensionName: "" },
    {
      uri: "sip:2002@10.0.0.5",
      contact_uri: "sip:2002@10.0.0.5;transport=ws",
      password: "",
      realm: "10.0.0.5",
      display_name: "",
      register: true,
      register_expires: 300,
      session_timers: false,
      connection_recovery_min_interval: 2,
      connection_recovery_max_interval: 30,
    },
  ],
])("options for %o", (config, options) => {
  expect(buildUserAgentOptions(config)).toStrictEqual(options);
});

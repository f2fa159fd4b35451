export * from "../../scripts/hosts.mjs";

// The build reads the host names; the tests read them the same way.
export * from "../../scripts/hosts.mjs";

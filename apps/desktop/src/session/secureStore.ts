// The shell's protected credential store (the desktop keyring) and its key-value store
// files. Secrets go only to the first; the second holds plain records.
import { invokeCommand } from "../lib/bridge";

export const credentials = {
  get: (key: string) => invokeCommand("credentials.get", { key }).then((v) => (typeof v === "string" ? v : null)),
  set: (key: string, value: string) => invokeCommand("credentials.set", { key, value }).then(() => undefined),
  delete: (key: string) => invokeCommand("credentials.delete", { key }).then(() => undefined),
};

export function keyValueStore(path: string) {
  return {
    get: async (key: string): Promise<unknown> => {
      const answer = await invokeCommand("store.get", { path, key });
      return answer && answer.exists ? answer.value : null;
    },
    set: (key: string, value: unknown) => invokeCommand("store.set", { path, key, value }).then(() => undefined),
    delete: (key: string) => invokeCommand("store.delete", { path, key }).then(() => undefined),
  };
}

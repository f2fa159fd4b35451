export interface FakeBridge {
  bridge: {
    label: string;
    invoke: (command: string, args?: unknown) => Promise<unknown>;
    onEvent: (handler: (name: string, payload: unknown) => void) => () => void;
  };
  invoked: Array<[string, any]>;
  deliver: (name: string, payload?: unknown) => void;
  reset: () => void;
}
export declare function createFakeBridge(options?: { label?: string; skip?: string[] }): FakeBridge;

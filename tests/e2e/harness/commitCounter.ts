// React reports every commit to a developer-tools hook that exists before it loads; with
// ?dialer=… this one only counts them, per root, so the dialer's root can be told from the
// harness's. Imported first by the page, so it is in place before React.
export const commitsByRoot = new Map<unknown, number>();

if (new URLSearchParams(location.search).get("dialer")) {
  (window as unknown as { __REACT_DEVTOOLS_GLOBAL_HOOK__: unknown }).__REACT_DEVTOOLS_GLOBAL_HOOK__ = {
    supportsFiber: true,
    renderers: new Map(),
    inject: () => 1,
    checkDCE: () => undefined,
    onScheduleFiberRoot: () => undefined,
    onCommitFiberRoot: (_id: number, root: unknown) => commitsByRoot.set(root, (commitsByRoot.get(root) ?? 0) + 1),
    onCommitFiberUnmount: () => undefined,
    onPostCommitFiberRoot: () => undefined,
  };
}

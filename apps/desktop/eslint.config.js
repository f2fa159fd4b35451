// The web half's layers held by a tool: who may import whom (the README's web layout table), no
// protocol or storage in the views, and React's rules of hooks. Unused locals and imports are the
// compiler's (noUnusedLocals in tsconfig.json). Run by scripts/test.sh beside the type checks.
import { createNodeResolver, importX } from "eslint-plugin-import-x";
import reactHooks from "eslint-plugin-react-hooks";
import { defineConfig } from "eslint/config";
import tseslint from "typescript-eslint";

const layers = {
  // The bridge, the diagnostic log, the REST client, local storage stores.
  lib: ["src/lib"],
  theme: ["src/theme"],
  // The SIP engine over JsSIP.
  softphone: ["src/softphone"],
  // The PBX's realtime channels ("/blf", "/cc") with their shared socket options.
  realtime: ["src/realtime"],
  // The other engines of the UI: plain modules and a thin hook or provider each.
  engines: ["src/session", "src/attendance", "src/updater", "src/autoLogin"],
  // What hands the root's objects down the tree.
  providers: ["src/context", "src/mainPage/MainPageProvider.tsx"],
  // What the user sees.
  views: ["src/screens", "src/components", "src/pages"],
  // The pages' composition roots and the application component: they may use everything.
  roots: ["src/main.tsx", "src/attendance-main.tsx", "src/mainPage/App.tsx", "src/mainPage/mainPage.ts", "src/mainPage/MainRoot.tsx"],
};

// The softphone's inside: the engine's call modules and how it is put together. Only the
// softphone itself and the roots reach them; everyone else goes through the engine's face.
const softphoneInside = [
  "callControl",
  "transfers",
  "callMedia",
  "callOptions",
  "remoteAudio",
  "ringtone",
  "microphone",
  "userAgent",
  "jssipInternals",
  "incomingCallNotifier",
  "farewell",
  "composition",
].map((name) => `src/softphone/${name}.ts`);

const everything = Object.values(layers).flat();
const except = (...kept) => everything.filter((path) => !kept.flat().includes(path));

// [importers, what they may not import, why]
const rules = [
  [layers.lib, except(layers.lib), "lib/ is the bottom layer: it imports nothing above it"],
  [layers.theme, except(layers.theme), "theme/ stands alone"],
  [layers.softphone, except(layers.softphone, layers.lib), "the softphone uses lib/ only"],
  [layers.realtime, except(layers.realtime, layers.lib), "a realtime channel uses lib/ only"],
  ...layers.engines.map((engine) => [
    [engine],
    // Exception: the attendance wiring reads the session's records (agent, device) and the
    // types of the session's and the main screen's events, which it follows.
    except([engine], layers.lib, layers.softphone, layers.realtime, engine === "src/attendance" ? ["src/session"] : []),
    "an engine uses lib/, the realtime channels and the softphone's face only",
  ]),
  [
    [...layers.engines, ...layers.providers, ...layers.views],
    softphoneInside,
    "outside the softphone, calls go through the engine's face",
  ],
  [
    layers.providers,
    except(layers.providers, layers.lib, layers.theme, layers.softphone, layers.realtime, layers.engines, ["src/mainPage/mainPage.ts"]),
    "a provider hands down what the root built",
  ],
  [
    layers.views,
    except(layers.views, layers.lib, layers.theme, layers.softphone, layers.realtime, layers.engines, layers.providers),
    "a view uses hooks, providers and engines, never a root",
  ],
  [
    layers.views,
    ["src/lib/pbx.ts", "src/lib/pbxEndpoint.ts", "src/lib/http.ts", "src/lib/socketOrigin.ts", "src/realtime/socket.ts", "src/realtime/cc.ts"],
    "a view speaks no protocol: an engine does",
  ],
];

const zones = rules.map(([target, from, message]) => ({ target, from, message }));
// Test doubles live under test/, for the tests alone.
const testKit = { target: ["src"], from: ["test"], message: "the test kit is for tests" };

// A test may build what sits above its module (the view that shows it, the page's root) to test
// it as it is used; it still keeps out of the softphone's inside and of the other engines.
const above = [...layers.views, ...layers.roots];
const testZones = (drop = () => false) =>
  zones
    .filter((zone) => !drop(zone))
    .map((zone) => ({ ...zone, from: zone.from.filter((path) => !above.includes(path)) }))
    .filter((zone) => zone.from.length > 0);

const viewsAndProviders = [...layers.views, ...layers.providers].map((path) =>
  path.endsWith(".tsx") || path.endsWith(".ts") ? path : `${path}/**`,
);

export default defineConfig(
  { ignores: ["dist/**", "node_modules/**"] },
  {
    files: ["src/**/*.{ts,tsx}", "test/**/*.ts"],
    languageOptions: { parser: tseslint.parser },
    linterOptions: { reportUnusedDisableDirectives: "error" },
    plugins: { "import-x": importX, "react-hooks": reactHooks },
    settings: {
      "import-x/resolver-next": [createNodeResolver({ extensions: [".ts", ".tsx", ".js", ".mjs", ".json"] })],
    },
    rules: {
      "import-x/no-restricted-paths": ["error", { zones: [...zones, testKit] }],
      "react-hooks/rules-of-hooks": "error",
      "react-hooks/exhaustive-deps": "error",
    },
  },
  {
    files: ["src/**/*.test.{ts,tsx}"],
    rules: { "import-x/no-restricted-paths": ["error", { zones: testZones() }] },
  },
  {
    // Exception: the session's test builds the whole page as its root does, the engine's
    // composition included, to follow a session through the engine it drives.
    files: ["src/session/sessionStore.test.ts"],
    rules: {
      "import-x/no-restricted-paths": [
        "error",
        { zones: testZones((zone) => zone.target.includes("src/session")) },
      ],
    },
  },
  {
    // Vitest's set-up helpers of the test kit are named use…; they are not React hooks.
    files: ["src/**/*.test.ts", "test/**/*.ts"],
    rules: { "react-hooks/rules-of-hooks": "off" },
  },
  {
    files: ["src/**/*.{ts,tsx}"],
    ignores: ["src/softphone/**", "src/**/*.test.{ts,tsx}"],
    rules: {
      "no-restricted-imports": ["error", { paths: [{ name: "jssip", message: "JsSIP belongs to the softphone" }] }],
    },
  },
  {
    files: viewsAndProviders,
    ignores: ["src/**/*.test.{ts,tsx}"],
    rules: {
      "no-restricted-imports": [
        "error",
        { paths: ["jssip", "socket.io-client"].map((name) => ({ name, message: "a view speaks no protocol: an engine does" })) },
      ],
      "no-restricted-globals": ["error", "localStorage", "sessionStorage"],
    },
  },
);

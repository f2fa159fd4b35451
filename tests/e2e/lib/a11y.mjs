// What a screen reader sees of a program's native windows, read over the accessibility bus
// (AT-SPI) with gdbus: the titles, texts and buttons of dialogs that have no web page to ask.
// The program must run with QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 on the same session bus.
import { execFile } from "node:child_process";
import { promisify } from "node:util";

const run = promisify(execFile);
const gdbus = async (args) => (await run("gdbus", args, { encoding: "utf8", timeout: 10000 })).stdout.trim();

// Starts the session's accessibility bus (before the program starts, so it finds it) and
// answers its address.
export async function accessibilityBus() {
  const out = await gdbus(["call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
    "--method", "org.a11y.Bus.GetAddress"]);
  return /'([^']+)'/.exec(out)[1];
}

export class Accessibility {
  constructor(address) {
    this.address = address;
  }

  static async start() {
    return new Accessibility(await accessibilityBus());
  }

  call(dest, path, method, ...args) {
    return gdbus(["call", "--address", this.address, "--dest", dest, "--object-path", path, "--method", method, ...args]);
  }

  async children([dest, path]) {
    const out = await this.call(dest, path, "org.a11y.atspi.Accessible.GetChildren");
    return [...out.matchAll(/\('([^']+)', (?:objectpath )?'([^']+)'\)/g)].map((m) => [m[1], m[2]]);
  }

  async role([dest, path]) {
    return /\('([^']*)',\)/.exec(await this.call(dest, path, "org.a11y.atspi.Accessible.GetRoleName"))[1];
  }

  async name([dest, path]) {
    const out = await this.call(dest, path, "org.freedesktop.DBus.Properties.Get", "org.a11y.atspi.Accessible", "Name");
    // gdbus prints a string variant as (<'text'>,), or with double quotes when the text has a quote.
    const m = /^\(<(['"])([\s\S]*)\1>,\)$/.exec(out);
    return m ? m[2].replace(/\\(.)/g, "$1") : out;
  }

  // The top-level windows of every program on the bus: [node, role, name].
  async windows() {
    const out = [];
    for (const app of await this.children(["org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"]))
      for (const win of await this.children(app).catch(() => [])) out.push([win, await this.role(win), await this.name(win)]);
    return out;
  }

  // A dialog window (role "alert message" or "dialog") with its title, its texts (labels) and
  // its buttons, in order; null when none is open. Web content is never walked.
  async dialog() {
    for (const [node, role, title] of await this.windows()) {
      if (role !== "alert message" && role !== "dialog") continue;
      const texts = [];
      const buttons = [];
      const visit = async (n, depth) => {
        for (const child of await this.children(n)) {
          const r = await this.role(child);
          if (r === "label") {
            // The icon's place is an empty label.
            const text = await this.name(child);
            if (text) texts.push(text);
          } else if (r === "push button") buttons.push(await this.name(child));
          else if (depth < 3) await visit(child, depth + 1);
        }
      };
      await visit(node, 0);
      return { role, title, texts, buttons };
    }
    return null;
  }
}

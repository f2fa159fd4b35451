// The settings tab, the quick bar and the forwarding dialog through the real binary against
// the stand-in PBX: every switch reaches the PBX, a refusal puts the switch back with the
// banner, the forwarding target goes out only when committed, the quick bar lives on the
// dialer tab only.
// Run: unshare -n bash -c 'ip link set lo up && dbus-run-session -- tests/pbx/with-hosts.sh node --test tests/e2e/settings.test.mjs'
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { pbx } from "../pbx/lib/client.mjs";
import { until, AppWindow, startStage } from "./lib/app-window.mjs";

let stage;

// The shared driver, with the quick bar this suite looks for.
class Phone extends AppWindow {
  static start() {
    return super.start({ display: stage.display });
  }

  quickBarShown() {
    return this.eval("!!document.querySelector('.qv-quick-bar')");
  }
}

const features = async () => (await pbx.state("features"))?.["2001"] ?? {};
const forwardBodies = async () => (await pbx.requests({ method: "POST", path: "/api/pbx/extensions/call-forward" })).map((r) => r.body);

before(async () => {
  stage = await startStage();
});

after(async () => {
  await AppWindow.stopAll();
  await stage?.stop();
});

test("settings switches reach the PBX and come back on a refusal; forwarding by dialog and committed target; the quick bar on the dialer only", async () => {
  const phone = await Phone.start();
  try {
    await phone.click("Login Contact Center");
    await phone.waitText("Softphone Tramondi");
    await phone.type("input[placeholder='ex: minha-empresa']", "demo");
    await phone.type("input[placeholder='ex: 9001']", "9001");
    await phone.type("input[placeholder='••••••••']", "demo123");
    await phone.click("Entrar");
    await phone.waitText("Ramal 2001");
    // The agent's campaign offers the attendance tab, so the session opens on it.
    await phone.waitText("Clique em «Ficar disponível» para começar a receber chamadas");
    assert.equal(await phone.quickBarShown(), false, "no quick bar on the attendance tab");
    await phone.click("Discar");
    await until(() => phone.quickBarShown(), "the quick bar on the dialer tab");

    await phone.click("Config");
    await phone.waitText("Ramal registrado");
    assert.equal(await phone.quickBarShown(), false, "no quick bar on the settings tab");
    // The shipped build carries the update-check note as well.
    assert.ok((await phone.text()).includes("Modo desenvolvimento — verificação de updates activa (build local)."));

    for (const [name, key, want] of [
      ["Não perturbar (DND)", "dnd", true],
      ["Auto-atendimento", "autoAnswer", true],
      ["Call waiting", "callWaiting", false],
    ]) {
      await phone.toggle(name);
      await until(async () => (await features())[key] === want, `${key} ${want} at the PBX`, 20000, () => phone.why());
      assert.equal(await phone.switchOn(name), String(want));
    }

    // A refused change flips back with the banner; the PBX keeps its value.
    await pbx.override({ method: "POST", path: "/api/pbx/extensions/dnd", status: 503, body: { message: "indisponível" }, times: 1 });
    await phone.toggle("Não perturbar (DND)");
    await phone.waitText("Não foi possível sincronizar o DND com o servidor.");
    await until(async () => (await phone.switchOn("Não perturbar (DND)")) === "true", "the DND switch back on");
    assert.equal((await features()).dnd, true);
    await phone.click("Fechar");

    // Switching forwarding on opens the dialog; nothing goes out before its confirmation.
    await pbx.clearRequests();
    await phone.toggle("Desvio de chamada");
    await phone.waitText("Ativar desvio");
    assert.equal(await phone.switchOn("Desvio de chamada"), "false");
    await phone.type("input[placeholder='Ramal ou número externo']", "1", "10", " 1003 ");
    await phone.click("Ativar desvio");
    await until(async () => (await features()).callForwardTarget === "1003", "forwarding to 1003 at the PBX", 20000, () => phone.why());
    assert.equal((await features()).callForward, true);
    await until(async () => !(await phone.text()).includes("Ativar desvio"), "the dialog closed");

    // The settings field sends the committed target, never the numbers typed on the way to it.
    await phone.type("input[aria-label='Número de destino']", "2", "20", "200", "2005");
    await phone.press("input[aria-label='Número de destino']", "Enter");
    await until(async () => (await features()).callForwardTarget === "2005", "forwarding to 2005 at the PBX", 20000, () => phone.why());
    assert.deepEqual(await forwardBodies(), [{ enabled: true, target: "1003" }, { enabled: true, target: "2005" }]);

    // Back on the dialer the quick bar shows the switches and turns forwarding off.
    await phone.click("Discar");
    await until(() => phone.quickBarShown(), "the quick bar back on the dialer tab");
    await phone.eval(`([...document.querySelectorAll(".qv-quick-bar button")].find((b) => b.textContent.trim() === "Desvio").click(), true)`);
    await until(async () => (await features()).callForward === false, "forwarding off at the PBX", 20000, () => phone.why());
    assert.equal((await features()).callForwardTarget, "");
  } finally {
    await phone.stop();
  }
});

// Key changes as events, through the extension and the real native host
// in one headless browser (Chromium or Firefox ESR), with a key as slow as
// real ones: the Windows host under Wine with the virtual key, or (with
// --softhsm) the Linux host of a native build with a SoftHSM2 token behind
// the wrapper module, pulled out and plugged in through its test control
// file (native/softhsm/softhsm_wrapper.h):
// - warm start: a served page's load starts the host and makes its first
//   key operation before the page calls anything;
// - keychange: the key removed and inserted again (scripts/vkey remove 0 /
//   insert 0, or the control file) each give the page's listeners one event
//   with the state and serial the methods answer; removeEventListener stops
//   them;
// - a hostile page: floods add/remove of listeners, forges keychange
//   messages on the window and events on the document, hooks built-ins;
//   no forged change reaches the library's listeners, the real ones do.
//
//   node events.mjs chromium|firefox BUILD_DIR
//   node events.mjs chromium|firefox NATIVE_BUILD_DIR --softhsm WRAPPER.so
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startRun, openPage, outcomeIn, same } from "./harness.mjs";

const kind = process.argv[2];
const build = path.resolve(process.argv[3] || "../../build");
const wrapper = process.argv[4] === "--softhsm" ? process.argv[5] : null;
if ((kind !== "chromium" && kind !== "firefox") || (process.argv[4] && !wrapper)) {
  console.error("usage: node events.mjs chromium|firefox BUILD_DIR [--softhsm WRAPPER.so]");
  process.exit(2);
}

// The bank's page script: its listener notes every event it is given.
const listening = `
window.seen = [];
window.bankListener = (e) => window.seen.push({ type: e.type, state: e.detail.state, serial: e.detail.serial });
const start = () => window.QRBankUKey.addEventListener("keychange", window.bankListener);
if (window.QRBankUKey) start(); else window.addEventListener("qrbankukeyready", start, { once: true });`;
const bankPage = `<!doctype html><title>bank</title><script>${listening}</script><p>bank page</p>`;
// The same, after a hostile script that ran first: it hooks the built-ins a
// listener list would use and, once the page runs, floods listeners and
// forges changes by every way a page script has.
const hostilePage = `<!doctype html><title>bank</title><script>
(() => {
  for (const [proto, names] of [[Map.prototype, ["forEach", "set", "delete", "has", "get"]],
                                [Array.prototype, ["push", "slice", "forEach", "indexOf", "splice"]],
                                [Function.prototype, ["call", "apply"]], [Object, ["freeze"]]]) {
    for (const name of names) {
      const original = proto[name];
      proto[name] = function (...args) {
        // A change (or its detail) passing through a hooked built-in, other
        // than the bank's own note of what its listener got.
        if (this !== window.seen) {
          for (const a of args) {
            const d = a && typeof a === "object" ? (a.detail && typeof a.detail === "object" ? a.detail : a) : null;
            if (d && typeof d.serial === "string" && d.serial !== "FORGED") window.hookSaw = (window.hookSaw || 0) + 1;
          }
        }
        return Reflect.apply(original, this, args);
      };
    }
  }
  const forged = { event: "keychange", detail: { state: 2, serial: "FORGED" } };
  window.forge = () => {
    window.postMessage(forged, "*");
    window.postMessage({ pageId: 1, ...forged }, "*");
    for (const target of [window, document]) {
      target.dispatchEvent(new CustomEvent("keychange", { detail: forged.detail }));
      target.dispatchEvent(new MessageEvent("message", { data: forged, source: window }));
    }
    const noop = () => {};
    for (let i = 0; i < 2000; i++) {
      window.QRBankUKey.addEventListener("keychange", noop);
      window.QRBankUKey.removeEventListener("keychange", noop);
    }
    try { window.QRBankUKey.addEventListener = () => {}; } catch (e) { /* frozen */ }
  };
})();
</script><script>${listening}</script><p>bank page</p>`;

const run = await startRun(kind, build, "events", { "/bank": bankPage, "/hostile": hostilePage });
const { check } = run;
const extension = run.makeExtension("extension");

// The virtual key of the Windows host: its serial, the host's environment,
// and remove/insert/up through scripts/vkey for the one host process with
// that key ({ code: 0 } done).
function virtualKey() {
  const serial = `EVENTS-${kind}`.toUpperCase().slice(0, 16).padEnd(16, "0");
  const file = run.keyFile("events.key", ["latency C_FindObjects 300", "token 0", `  serial ${serial}`,
                                          "  pin 123456", ""].join("\n"));
  return {
    serial, env: { QRB_VKEY_FILE: file },
    // The host's virtual key is up (its first key operation ran).
    up: async () => (await run.vkeyOf(serial, ["status"])).code === 0,
    watching: async () => true,  // not seen from outside; vkeyctl's own round trip outlasts the watch's start
    remove: () => run.vkeyOf(serial, ["remove", "0"]),
    insert: () => run.vkeyOf(serial, ["insert", "0"]),
  };
}

// A SoftHSM2 token in this run's folder behind the wrapper, as slow as a
// real key, for the Linux host: pulled out and plugged in by rewriting the
// wrapper's control file, which the wrapper reads at each poll.
function softHsmKey() {
  const conf = path.join(run.work, "softhsm2.conf");
  fs.mkdirSync(path.join(run.work, "tokens"));
  fs.writeFileSync(conf, `directories.tokendir = ${run.work}/tokens\nobjectstore.backend = file\nlog.level = ERROR\n`);
  const env = { SOFTHSM2_CONF: conf, QRB_SOFTHSM_CONTROL: path.join(run.work, "control"),
                QRB_UKEY_MODULE_CONFIG: run.keyFile("module", `${path.resolve(wrapper)}\n`) };
  const tool = { env: { ...process.env, ...env }, encoding: "utf8" };
  execFileSync("softhsm2-util", ["--init-token", "--free", "--label", "QRB Key", "--so-pin", "dunvel", "--pin", "123456"],
               tool);
  const serial = execFileSync("softhsm2-util", ["--show-slots"], tool).match(/Serial number:\s+(\S+)/)[1];
  const control = (...lines) => {
    fs.writeFileSync(`${env.QRB_SOFTHSM_CONTROL}.new`, ["latency C_FindObjects 300", ...lines, ""].join("\n"));
    fs.renameSync(`${env.QRB_SOFTHSM_CONTROL}.new`, env.QRB_SOFTHSM_CONTROL);  // read whole or not at all
    return { code: 0 };
  };
  control();
  // The host, whose environment names this run's control file.
  const host = () => fs.readdirSync("/proc").filter((p) => /^\d+$/.test(p)).find((pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/environ`, "utf8").includes(`QRB_SOFTHSM_CONTROL=${env.QRB_SOFTHSM_CONTROL}\0`) &&
             fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("qrbank_ukey_host");
    } catch (e) { return false; }  // gone, or not ours to read
  });
  const inHost = (what) => { try { const pid = host(); return !!pid && what(pid); } catch (e) { return false; } };
  return {
    serial, env,
    // The host has loaded the wrapper: the module comes in at its first key operation.
    up: async () => inHost((pid) => fs.readFileSync(`/proc/${pid}/maps`, "utf8").includes(path.resolve(wrapper))),
    // The host's watch thread runs beside its own and the presence monitor's.
    watching: async () => inHost((pid) => fs.readdirSync(`/proc/${pid}/task`).length >= 3),
    remove: () => control("out QRB Key"), insert: () => control(),
  };
}

const key = wrapper ? softHsmKey() : virtualKey();
const { serial } = key;

// Until `condition` holds (bounded): whether it did.
const until = async (condition) => {
  for (let i = 0; i < 100; i++) {
    if (await condition()) return true;
    await new Promise((r) => setTimeout(r, 100));
  }
  return false;
};

// Until the page's listener has seen `count` events: the events.
const eventsSeen = (tab, count) => tab.waitForFunction((n) => window.seen.length >= n, { timeout: 20000, polling: 50 }, count)
  .then(() => tab.evaluate(() => window.seen), () => tab.evaluate(() => window.seen));

try {
  await run.section("key changes as events", { extension, hostManifest: run.hostManifest, env: key.env },
                    async (browser) => {
    const tab = await openPage(browser, `${run.origin}/bank`);
    // Warm start: the host's key is up (its first key operation ran)
    // although the page has called nothing.
    check("a served page's load starts the host and its key before any call", await until(key.up));
    check("the page's listener has the host watch the key", await until(key.watching));
    const removed = await key.remove();
    const first = await eventsSeen(tab, 1);
    check("remove 0: one keychange with state 2 and no serial",
          removed.code === 0 && same(first, [{ type: "keychange", state: 2, serial: "" }]), JSON.stringify(first));
    const inserted = await key.insert();
    const second = await eventsSeen(tab, 2);
    check("insert 0: one keychange with state 3 and the key's serial",
          inserted.code === 0 && same(second[1], { type: "keychange", state: 3, serial }), JSON.stringify(second));
    check("the event agrees with the methods",
          same(await outcomeIn(tab, "GetUsbkeySN"), { value: serial }) &&
          same(await outcomeIn(tab, "GetUsbkeyState"), { value: 3 }));
    // removeEventListener: no more events; a call made after the change
    // shows it happened.
    await tab.evaluate(() => window.QRBankUKey.removeEventListener("keychange", window.bankListener));
    await key.remove();
    await tab.waitForFunction(async () => await window.QRBankUKey.GetUsbkeyState() === 2, { timeout: 20000, polling: 100 });
    await key.insert();
    await tab.waitForFunction(async () => await window.QRBankUKey.GetUsbkeyState() === 3, { timeout: 20000, polling: 100 });
    const after = await tab.evaluate(() => window.seen.length);
    check("after removeEventListener the listener hears of no change", after === 2, String(after));
    await tab.close();
  });

  await run.section("a hostile page", { extension, hostManifest: run.hostManifest, env: key.env },
                    async (browser) => {
    const tab = await openPage(browser, `${run.origin}/hostile`);
    await tab.waitForFunction(() => typeof window.forge === "function", { timeout: 15000 });
    await tab.evaluate(() => window.forge());
    // A call's answer comes after every forged message was handled.
    check("the page's calls are still answered", same(await outcomeIn(tab, "GetUsbkeyState"), { value: 3 }));
    check("the host watches the key", await until(key.watching));
    const removed = await key.remove();
    const seen = await eventsSeen(tab, 1);
    check("forged messages and events reach no listener; the real change does, once",
          removed.code === 0 && same(seen, [{ type: "keychange", state: 2, serial: "" }]), JSON.stringify(seen));
    const hooked = await tab.evaluate(() => window.hookSaw || 0);
    check("no hooked built-in saw a change on its way to the listeners", hooked === 0, String(hooked));
    await key.insert();
    const again = await eventsSeen(tab, 2);
    check("after the flood of listeners the page still hears the next change",
          same(again[1], { type: "keychange", state: 3, serial }), JSON.stringify(again));
    await tab.close();
  });
} finally {
  run.finish();
}

// Key changes as events, through the extension and the real native host
// under Wine, in one headless browser (Chromium or Firefox ESR), with a key
// as slow as real ones:
// - warm start: a served page's load starts the host and makes its first
//   key operation before the page calls anything;
// - keychange: scripts/vkey remove 0 / insert 0 each give the page's
//   listeners one event with the state and serial the methods answer;
//   removeEventListener stops them;
// - a hostile page: floods add/remove of listeners, forges keychange
//   messages on the window and events on the document, hooks built-ins;
//   no forged change reaches the library's listeners, the real ones do.
//
//   node events.mjs chromium|firefox BUILD_DIR
import path from "node:path";
import { startRun, openPage, outcomeIn, same } from "./harness.mjs";

const kind = process.argv[2];
const build = path.resolve(process.argv[3] || "../../build");
if (kind !== "chromium" && kind !== "firefox") {
  console.error("usage: node events.mjs chromium|firefox BUILD_DIR");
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
const serial = `EVENTS-${kind}`.toUpperCase().slice(0, 16).padEnd(16, "0");
const key = run.keyFile("events.key", ["latency C_FindObjects 300", "token 0", `  serial ${serial}`,
                                       "  pin 123456", ""].join("\n"));

// Until the page's listener has seen `count` events: the events.
const eventsSeen = (tab, count) => tab.waitForFunction((n) => window.seen.length >= n, { timeout: 20000, polling: 50 }, count)
  .then(() => tab.evaluate(() => window.seen), () => tab.evaluate(() => window.seen));

try {
  await run.section("key changes as events", { extension, hostManifest: run.hostManifest, env: { QRB_VKEY_FILE: key } },
                    async (browser) => {
    const tab = await openPage(browser, `${run.origin}/bank`);
    // Warm start: the host's virtual key is up (its first key operation
    // ran) although the page has called nothing.
    let status = { code: 3 };
    for (let i = 0; i < 100 && status.code !== 0; i++) {
      status = await run.vkeyOf(serial, ["status"]);
      if (status.code !== 0) await new Promise((r) => setTimeout(r, 100));
    }
    check("a served page's load starts the host and its key before any call", status.code === 0, JSON.stringify(status));
    const removed = await run.vkeyOf(serial, ["remove", "0"]);
    const first = await eventsSeen(tab, 1);
    check("remove 0: one keychange with state 2 and no serial",
          removed.code === 0 && same(first, [{ type: "keychange", state: 2, serial: "" }]), JSON.stringify(first));
    const inserted = await run.vkeyOf(serial, ["insert", "0"]);
    const second = await eventsSeen(tab, 2);
    check("insert 0: one keychange with state 3 and the key's serial",
          inserted.code === 0 && same(second[1], { type: "keychange", state: 3, serial }), JSON.stringify(second));
    check("the event agrees with the methods",
          same(await outcomeIn(tab, "GetUsbkeySN"), { value: serial }) &&
          same(await outcomeIn(tab, "GetUsbkeyState"), { value: 3 }));
    // removeEventListener: no more events; a call made after the change
    // shows it happened.
    await tab.evaluate(() => window.QRBankUKey.removeEventListener("keychange", window.bankListener));
    await run.vkeyOf(serial, ["remove", "0"]);
    await tab.waitForFunction(async () => await window.QRBankUKey.GetUsbkeyState() === 2, { timeout: 20000, polling: 100 });
    await run.vkeyOf(serial, ["insert", "0"]);
    await tab.waitForFunction(async () => await window.QRBankUKey.GetUsbkeyState() === 3, { timeout: 20000, polling: 100 });
    const after = await tab.evaluate(() => window.seen.length);
    check("after removeEventListener the listener hears of no change", after === 2, String(after));
    await tab.close();
  });

  await run.section("a hostile page", { extension, hostManifest: run.hostManifest, env: { QRB_VKEY_FILE: key } },
                    async (browser) => {
    const tab = await openPage(browser, `${run.origin}/hostile`);
    await tab.waitForFunction(() => typeof window.forge === "function", { timeout: 15000 });
    await tab.evaluate(() => window.forge());
    // A call's answer comes after every forged message was handled.
    check("the page's calls are still answered", same(await outcomeIn(tab, "GetUsbkeyState"), { value: 3 }));
    const removed = await run.vkeyOf(serial, ["remove", "0"]);
    const seen = await eventsSeen(tab, 1);
    check("forged messages and events reach no listener; the real change does, once",
          removed.code === 0 && same(seen, [{ type: "keychange", state: 2, serial: "" }]), JSON.stringify(seen));
    const hooked = await tab.evaluate(() => window.hookSaw || 0);
    check("no hooked built-in saw a change on its way to the listeners", hooked === 0, String(hooked));
    await run.vkeyOf(serial, ["insert", "0"]);
    const again = await eventsSeen(tab, 2);
    check("after the flood of listeners the page still hears the next change",
          same(again[1], { type: "keychange", state: 3, serial }), JSON.stringify(again));
    await tab.close();
  });
} finally {
  run.finish();
}

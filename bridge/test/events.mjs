// Key changes as events, and the native host's life beside the served pages,
// through the extension and the real native host in one headless browser
// (Chromium or Firefox ESR), with a key as slow as real ones: the Windows
// host under Wine with the virtual key, or (with --softhsm, key changes only)
// the Linux host of a native build with a SoftHSM2 token behind the wrapper
// module, pulled out and plugged in through its test control file
// (native/softhsm/softhsm_wrapper.h):
// - warm start: a served page's load starts the host and makes its first
//   key operation before the page calls anything;
// - keychange: the key removed and inserted again (scripts/vkey remove 0 /
//   insert 0, or the control file) each give the page's listeners one event
//   with the state and serial the methods answer; removeEventListener stops
//   them;
// - a hostile page: floods add/remove of listeners, forges keychange
//   messages on the window and events on the document, hooks built-ins;
//   no forged change reaches the library's listeners, the real ones do;
// - the host's life: a page of an origin the extension does not serve
//   starts no host although its scripts run; the host stays while a served
//   page is open and is let go once the last one closed; a page loading
//   after that starts it again; a served page that floods frames and
//   popups of its origin and forges intros leaves no port behind that
//   keeps the host.
//
//   node events.mjs chromium|firefox BUILD_DIR [PART...]
//   node events.mjs chromium|firefox NATIVE_BUILD_DIR --softhsm WRAPPER.so [events]
// PART: "events" (the key changes), "life" (the host's life, Windows host
// only); without any, every part the host has.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startRun, openPage, outcomeIn, same } from "./harness.mjs";
import { untilServed } from "./served.mjs";

const kind = process.argv[2];
const build = path.resolve(process.argv[3] || "../../build");
const rest = process.argv.slice(4);
const softhsmAt = rest.indexOf("--softhsm");
const wrapper = softhsmAt >= 0 ? rest[softhsmAt + 1] : null;
const wanted = new Set(rest.filter((a, i) => softhsmAt < 0 || (i !== softhsmAt && i !== softhsmAt + 1)));
if ((kind !== "chromium" && kind !== "firefox") || (softhsmAt >= 0 && !wrapper) ||
    [...wanted].some((p) => p !== "events" && p !== "life") || (wrapper && wanted.has("life"))) {
  console.error("usage: node events.mjs chromium|firefox BUILD_DIR [events] [life] | NATIVE_BUILD_DIR --softhsm WRAPPER.so [events]");
  process.exit(2);
}
const part = (name) => (wanted.size ? wanted.has(name) : !(wrapper && name === "life"));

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

// A served page that floods frames and popups of its own origin: each added
// and removed at once or after it loaded, popups closed at once, after their
// library came, in the middle of a navigation or of a call (a closed
// window's call never settles: it is not waited for); every window it can
// reach gets forged intros. Answers what it managed.
const floodPage = `<!doctype html><title>bank</title><script>
window.flood = async (rounds) => {
  const stats = { frames: 0, popups: 0, blocked: 0, calls: 0, answered: 0 };
  const intro = { origin: location.origin, top: true, openedByOther: false };
  const forge = (w) => {
    try {
      w.postMessage({ intro }, "*");
      w.postMessage({ intro, pageId: 1, method: "GetUsbkeySN", args: [] }, "*");
      w.dispatchEvent(new MessageEvent("message", { data: { intro }, source: w }));
    } catch (e) { /* gone already */ }
  };
  const until = (test, ms) => new Promise((done) => {
    const start = Date.now();
    const tick = () => { let ok = false; try { ok = test(); } catch (e) { /* navigating */ }
                         if (ok || Date.now() - start > ms) done(ok); else setTimeout(tick, 10); };
    tick();
  });
  const calls = [];
  const call = (api, method) => { stats.calls++; calls.push(api[method]().then(() => stats.answered++, () => stats.answered++)); };
  try { chrome.runtime.connect("ukey@qrbank.example", { name: "qrbank-ukey" }).postMessage({ intro }); } catch (e) { /* no API here */ }
  for (let r = 0; r < rounds; r++) {
    for (const wait of [false, true]) {
      const frame = document.createElement("iframe");
      frame.src = "/bank?frame=" + r + wait;
      document.body.appendChild(frame);
      stats.frames++;
      if (wait) await until(() => frame.contentWindow.QRBankUKey, 3000);
      forge(frame.contentWindow);
      frame.remove();
    }
    const popups = [0, 1, 2, 3].map((i) => window.open("/bank?popup=" + r + "-" + i, "flood" + r + "-" + i));
    stats.popups += popups.filter(Boolean).length;
    stats.blocked += popups.filter((w) => !w).length;
    const [now, loaded, navigating, calling] = popups;
    if (now) { forge(now); now.close(); }
    for (const w of [loaded, navigating, calling]) if (w) await until(() => w.QRBankUKey, 5000);
    if (loaded) { forge(loaded); loaded.close(); }
    if (navigating) { navigating.location.href = "/bank?again=" + r; navigating.close(); }
    if (calling) { try { calling.QRBankUKey.GetUsbkeySN(); } catch (e) { /* not there */ } calling.close(); }
    call(window.QRBankUKey, "GetUsbkeyState");
    forge(window);
  }
  await Promise.all(calls);
  return stats;
};
</script><p>bank page</p>`;
// A page whose own script calls at once, as a bank's page would.
const callingPage = `<!doctype html><title>bank</title><script>
window.answers = [];
const note = (p) => p.then((value) => ({ value }), (e) => ({ code: e.code })).then((a) => window.answers.push(a));
const start = () => { note(window.QRBankUKey.hello()); note(window.QRBankUKey.GetUsbkeySN()); };
if (window.QRBankUKey) start(); else window.addEventListener("qrbankukeyready", start, { once: true });
</script><p>bank page</p>`;

const run = await startRun(kind, build, "events", { "/bank": bankPage, "/hostile": hostilePage, "/flood": floodPage,
                                                    "/calling": callingPage });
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
  if (part("events")) await keyChanges();
  if (part("life")) await hostLife();
} finally {
  run.finish();
}

async function keyChanges() {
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
}

// ---- the host's life beside the served pages -------------------------------
// The extension lets the host go RELEASE_MS after the last served page
// closed; the launcher notes each start of the host.
async function hostLife() {
  const RELEASE_MS = 300;
  // A key of its own: the "events" part may run beside this one, and
  // scripts/vkey finds a host by its key's serial.
  const serial = `LIFE-${kind}`.toUpperCase().slice(0, 16).padEnd(16, "0");
  const key = run.keyFile("life.key", ["latency C_FindObjects 300", "token 0", `  serial ${serial}`, "  pin 123456", ""].join("\n"));
  // Calls may take long (a page's call is then never TIMEOUT here).
  const lifeExtension = run.makeExtension("extension-release", { RELEASE_AFTER_MS: RELEASE_MS, CALL_TIMEOUT_MS: 120000 });
  const starts = path.join(run.work, "host-starts");
  fs.writeFileSync(starts, "");
  const manifest = run.realHost("host-life", undefined, { starts });
  // The host's starts so far: [{ pid, at }], and whether any of them still runs.
  const started = () => fs.readFileSync(starts, "utf8").split("\n").filter(Boolean)
    .map((line) => { const [pid, at] = line.split(" ").map(Number); return { pid, at }; });
  const alive = (pid) => { try { return !/^\d+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, "utf8")); } catch (e) { return false; } };
  const running = () => started().filter((s) => alive(s.pid)).map((s) => s.pid);
  // Whether a host runs and has made its first key operation (the key
  // answers scripts/vkey from its process), or no host process runs.
  const hostUp = async () => running().length === 1 && (await run.vkeyOf(serial, ["status"])).code === 0;
  const hostGone = async () => running().length === 0;
  // Until the host is up (true) or gone (false), within 20 s: whether it came to that.
  const until = async (up) => {
    const deadline = Date.now() + 20000;
    for (;;) {
      if (await (up ? hostUp() : hostGone())) return true;
      if (Date.now() > deadline) return false;
      await new Promise((r) => setTimeout(r, 50));
    }
  };
  const answersIn = (tab) => tab.waitForFunction(() => window.answers.length === 2, { timeout: 30000, polling: 50 })
    .then(() => tab.evaluate(() => window.answers), () => tab.evaluate(() => window.answers));

  await run.section("the host's life", { extension: lifeExtension, hostManifest: manifest, env: { QRB_VKEY_FILE: key } },
                    async (browser) => {
    // The extension serves the origin (that page starts the host) and lets
    // the host go once it closed: from here on no host runs.
    await untilServed(browser, `${run.origin}/bank`);
    check("no host runs once the page the extension first served closed", await until(false),
          `starts ${JSON.stringify(started())}`);
    const before = started().length;

    // A page of the same host on a port the extension does not serve: its
    // content scripts and its own script run and are refused.
    const unserved = await openPage(browser, `${run.otherOrigin}/calling`);
    const refused = await answersIn(unserved);
    check("a page of an origin not served runs and is refused",
          same(refused, [{ code: "ORIGIN_REFUSED" }, { code: "ORIGIN_REFUSED" }]), JSON.stringify(refused));
    await unserved.reload();
    await unserved.waitForFunction(() => !!window.QRBankUKey, { timeout: 15000 });
    const again = await answersIn(unserved);
    const untouched = await hostGone() && (await run.vkeyOf(serial, ["status"])).code === 3;
    check("that page (loaded twice) started no host and left the key untouched",
          same(again, refused) && started().length === before && untouched,
          JSON.stringify({ again, starts: started(), untouched }));

    // A served page then starts the host; the start is its own (after it opened).
    const openedAt = Date.now();
    const first = await openPage(browser, `${run.origin}/calling`);
    const up = await until(true);
    const firstAnswers = await answersIn(first);
    const after = started().slice(before);
    check("a served page then starts the host, once, after it opened",
          up && after.length === 1 && after[0].at >= openedAt - 5 &&
          same(firstAnswers[1], { value: serial }), JSON.stringify({ up, openedAt, after, firstAnswers }));

    // Two served pages; one closes: the host stays for the other, which
    // calls on for several times the release delay. That one listens for
    // key changes (the host watches the key for it).
    const second = await openPage(browser, `${run.origin}/bank`);
    await second.waitForFunction(() => window.seen, { timeout: 15000 });
    await first.close();
    const calls = await second.evaluate(async (ms, sn) => {
      const t = performance.now();
      let n = 0, wrong = 0;
      while (performance.now() - t < ms) {
        n++;
        if (await window.QRBankUKey.GetUsbkeySN().catch((e) => e.code) !== sn) wrong++;
      }
      return { n, wrong };
    }, 5 * RELEASE_MS, serial);
    check("the host stays while one of two served pages is still open",
          calls.n > 0 && calls.wrong === 0 && started().length === before + 1 && await hostUp(),
          JSON.stringify({ calls, starts: started() }));

    // The last served page closes: the host is let go, though that page
    // listened a moment ago and the page of the origin not served is still open.
    await second.close();
    check("the host is let go after the last served page closed (it listened; a page not served still open)",
          await until(false), `starts ${JSON.stringify(started())}`);

    // A page loading after the release gets its answers from a host started again.
    const third = await openPage(browser, `${run.origin}/calling`);
    const thirdAnswers = await answersIn(third);
    check("a page loading after the release gets its answers (the host started again)",
          thirdAnswers.length === 2 && thirdAnswers[0].value && thirdAnswers[0].value.pluginLoaded === true &&
          same(thirdAnswers[1], { value: serial }) && started().length === before + 2,
          JSON.stringify({ thirdAnswers, starts: started() }));
    await third.close();
    check("and it is let go again once that page closed", await until(false), `starts ${JSON.stringify(started())}`);

    // A page closed while its calls are at the host: the host is let go
    // with them, and the next page's calls are not kept waiting behind them.
    const leaving = await openPage(browser, `${run.origin}/calling`);
    await answersIn(leaving);
    // Six calls of a slow key: once the first answered, the next is at the host.
    await leaving.evaluate(() => Promise.race(Array.from({ length: 6 }, () => window.QRBankUKey.GetCertDN())));
    await leaving.close();
    const letGo = await until(false);
    const back = await openPage(browser, `${run.origin}/calling`);
    const backAnswers = await answersIn(back);
    check("a page closed amid its calls: the host is let go, the next page's calls answer",
          letGo && same(backAnswers[1], { value: serial }), JSON.stringify({ letGo, backAnswers }));
    await back.close();
    await until(false);

    // A hostile served page floods frames and popups of its origin and forges
    // intros; once it and everything it opened closed, the host is let go.
    const flooding = await openPage(browser, `${run.origin}/flood`);
    await flooding.waitForFunction(() => typeof window.flood === "function", { timeout: 15000 });
    const stats = await flooding.evaluate(() => window.flood(6));
    check("the flooding page opened frames and popups of its origin, and its calls were answered",
          stats.frames === 12 && stats.popups > 0 && stats.calls === 6 && stats.answered === 6, JSON.stringify(stats));
    await flooding.close();
    const left = [];
    for (const page of await browser.pages()) {
      const url = page.url();
      if (url.startsWith(run.origin)) { left.push(url); await page.close().catch(() => {}); }
    }
    const gone = await until(false);
    check("once the flooding page and all it opened closed, the host is let go",
          gone, JSON.stringify({ left, starts: started(), running: running(), stats }));
    const next = await openPage(browser, `${run.origin}/calling`);
    const nextAnswers = await answersIn(next);
    check("after the flood a served page still gets its answers", same(nextAnswers[1], { value: serial }),
          JSON.stringify(nextAnswers));
    await next.close();
    check("and the host is let go again after it", await until(false), `starts ${JSON.stringify(started())}`);
    await unserved.close();
  });
}

// The PIN typed only in the extension's own window, through the real native
// host under Wine with the virtual key, in one headless browser:
// - verify: the right PIN true, a wrong one false (the key's count goes
//   down), Escape USER_DECLINED, a locked key PIN_LOCKED with no window;
// - a hostile page that hooks its built-ins and listens to every key and
//   message sees no keystroke and no message holding the PIN;
// - change: the length range shown and checked before anything is sent, a
//   change that works and the new PIN verifying afterwards;
// - the PAGE_PINS=OFF build refusing a page's PIN with PIN_WINDOW_REQUIRED.
// Screenshots of the window go to BUILD_DIR/pin-window/BROWSER/.
//
//   node pinwin.mjs chromium|firefox BUILD_DIR [verify|change|off ...]
import fs from "node:fs";
import path from "node:path";
import { startRun, openPage, outcomeIn, noConsentWindow, same } from "./harness.mjs";
import { extensionPage } from "./browsers.mjs";

const kind = process.argv[2];
const build = path.resolve(process.argv[3] || "../../build");
if (kind !== "chromium" && kind !== "firefox") {
  console.error("usage: node pinwin.mjs chromium|firefox BUILD_DIR [PART...]");
  process.exit(2);
}
const wanted = new Set(process.argv.slice(4));
const part = (name) => wanted.size === 0 || wanted.has(name);
const PIN = "753159";
// A bank page taken over: it notes every key event anywhere in the page,
// every message and every argument of its hooked built-ins that holds the PIN.
const hostilePage = `<!doctype html><head><script>
(() => {
  const PIN = "${PIN}";
  const keys = window.keysSeen = [];
  const leaks = window.pinSeen = [];
  const { apply } = Reflect;
  const stringify = JSON.stringify;
  const push = Array.prototype.push;
  let inside = false;
  const note = (where, v) => {
    if (inside) return;
    inside = true;
    try { let t; try { t = String(apply(stringify, JSON, [v])); } catch (e) { t = String(v); }
          if (t.includes(PIN)) apply(push, leaks, [where]); } finally { inside = false; }
  };
  for (const type of ["keydown", "keyup", "keypress", "input", "beforeinput"]) {
    for (const target of [window, document]) {
      target.addEventListener(type, (e) => { apply(push, keys, [type + " " + e.key]); }, true);
    }
  }
  window.addEventListener("message", (e) => note("window message", e.data), true);
  const wrap = (proto, name) => {
    const original = proto[name];
    proto[name] = function (...args) { note(name, args); return apply(original, this, args); };
  };
  wrap(MessagePort.prototype, "postMessage");
  wrap(Window.prototype, "postMessage");
  wrap(EventTarget.prototype, "dispatchEvent");
  wrap(JSON, "parse");
  wrap(Function.prototype, "call");
  wrap(Function.prototype, "apply");
  const data = Object.getOwnPropertyDescriptor(MessageEvent.prototype, "data");
  Object.defineProperty(MessageEvent.prototype, "data", { configurable: true,
    get() { const d = apply(data.get, this, []); note("MessageEvent.data", d); return d; } });
})();
</script></head><p>bank page</p>`;
const run = await startRun(kind, build, "pinwin", { "/hostile": hostilePage });
const { check } = run;
const extension = run.makeExtension("extension", { CONSENT_QUIET_MS: 1 });
const shots = path.join(build, "pin-window", kind);
fs.mkdirSync(shots, { recursive: true });
const serialOf = (what) => `${what}-${kind}`.toUpperCase().slice(0, 16);
const key = (name, lines) => run.keyFile(`${name}.key`, lines.join("\n") + "\n");
const seenWindows = new Set();

// The PIN window once it is ready: what it shows, and the page itself.
async function pinWindow(browser) {
  const win = await extensionPage(browser, "consent.html", { skip: seenWindows }).catch(() => null);
  if (!win) return { missing: true };
  seenWindows.add(win);
  await win.waitForSelector("body[data-ready]");
  const shown = await win.evaluate(() => ({ operation: document.body.dataset.operation, serial: document.body.dataset.serial,
                                            text: document.body.innerText, focused: document.activeElement?.id,
                                            inputs: [...document.querySelectorAll("#pins input")]
                                              .filter((i) => i.offsetParent !== null).length,
                                            labelled: [...document.querySelectorAll("#pins input")]
                                              .filter((i) => i.offsetParent !== null)
                                              .every((i) => i.type === "password" && i.labels.length === 1) }));
  return { win, ...shown };
}

// Types into the window's inputs and presses Enter once the window takes it.
async function typeAndEnter(win, values) {
  await win.bringToFront().catch(() => {});
  await win.waitForSelector("body[data-armed]", { timeout: 10000 });
  for (const [id, value] of values) {
    await win.focus(id);
    await win.keyboard.type(value);
  }
  // Enter answers and closes the window, which may end it before the key's
  // last event reports back; what the answer was shows on the page.
  await win.keyboard.press("Enter").catch(() => {});
}

// No PIN window besides the ones already seen comes within `timeout`.
const noNewWindow = (browser, timeout = 500) =>
  extensionPage(browser, "consent.html", { timeout, skip: seenWindows }).then(() => false, () => true);

async function gone(win) {
  for (let i = 0; i < 100 && !win.isClosed(); i++) {
    const open = await win.evaluate(() => true).catch(() => false);
    if (!open) return true;
    await new Promise((r) => setTimeout(r, 100));
  }
  return win.isClosed() || !(await win.evaluate(() => true).catch(() => false));
}

try {
  if (part("verify")) await verify();
  if (part("change")) await change();
  if (part("off")) await pagePinsOff();
} finally {
  run.finish();
}

async function verify() {
  const serial = serialOf("PINWIN");
  const keyFile = key("verify", ["token 0", `  serial ${serial}`, `  pin ${PIN}`, "  pin-tries 6"]);
  await run.section("verifyPinInWindow", { extension, hostManifest: run.hostManifest, env: { QRB_VKEY_FILE: keyFile } },
                    async (browser) => {
    const tab = await openPage(browser, `${run.origin}/hostile`);
    // The right PIN.
    const right = outcomeIn(tab, "verifyPinInWindow");
    const shown = await pinWindow(browser);
    check("the window names the page's origin and the key's serial, shows the key's tries, and has focus on a labelled masked input",
          !shown.missing && shown.operation === "verifyPinInWindow" && shown.serial === serial &&
          shown.text.includes(run.origin) && shown.text.includes("no wrong PIN so far") && shown.text.includes("核对") &&
          shown.focused === "pin-old" && shown.labelled && shown.inputs === 1, JSON.stringify({ ...shown, win: undefined }));
    if (shown.missing) return;
    await shown.win.waitForSelector("body[data-armed]", { timeout: 10000 });
    await shown.win.screenshot({ path: path.join(shots, "verify.png") });
    await typeAndEnter(shown.win, [["#pin-old", PIN]]);
    check("the right PIN typed in the window: true, and the window goes", same(await right, { value: true }) && await gone(shown.win));
    // A wrong PIN: false, and the key counted it.
    const wrong = outcomeIn(tab, "verifyPinInWindow");
    const second = await pinWindow(browser);
    if (second.missing) return check("a second window", false);
    await typeAndEnter(second.win, [["#pin-old", "000000"]]);
    const afterWrong = await wrong;
    const state = await outcomeIn(tab, "keyStatus");
    check("a wrong PIN typed in the window: false, and the key's count goes down",
          same(afterWrong, { value: false }) && state.value?.pin === "countLow", JSON.stringify({ afterWrong, state }));
    // Escape declines; the window now says tries were spent.
    const escaped = outcomeIn(tab, "verifyPinInWindow");
    const third = await pinWindow(browser);
    if (third.missing) return check("a third window", false);
    await third.win.screenshot({ path: path.join(shots, "verify-count-low.png") });
    await third.win.bringToFront().catch(() => {});
    await third.win.keyboard.press("Escape").catch(() => {});  // it closes the window under the key
    check("after the wrong PIN the window says few tries are left and that it was wrong once; Escape: USER_DECLINED",
          third.text.includes("few tries are left") && third.text.includes("wrong 1 times") &&
          same(await escaped, { code: "USER_DECLINED" }), third.text);
    // Closing the window declines too.
    const closed = outcomeIn(tab, "verifyPinInWindow");
    const fourth = await pinWindow(browser);
    if (!fourth.missing) await fourth.win.close();
    check("closing the window: USER_DECLINED", same(await closed, { code: "USER_DECLINED" }));
    // One window at a time: a second call while one is open opens none.
    const first = outcomeIn(tab, "verifyPinInWindow");
    const one = await pinWindow(browser);
    const other = await outcomeIn(tab, "verifyPinInWindow");
    check("a second call while the window is open opens no second window and is declined",
          same(other, { code: "USER_DECLINED" }) && await noNewWindow(browser), JSON.stringify(other));
    if (!one.missing) await typeAndEnter(one.win, [["#pin-old", PIN]]);
    check("the window still open answers: the right PIN true", same(await first, { value: true }));
    const spied = await tab.evaluate(() => ({ keys: window.keysSeen.slice(), leaks: window.pinSeen.slice() }));
    check("the page's own key listeners saw no keystroke and no message or hooked call of the page held the PIN",
          spied.keys.length === 0 && spied.leaks.length === 0, JSON.stringify(spied));
    await tab.close();
  });

  await run.section("verifyPinInWindow on a locked key", { extension, hostManifest: run.hostManifest,
                    env: { QRB_VKEY_FILE: key("locked", ["token 0", `  serial ${serialOf("PWLOCKED")}`, `  pin ${PIN}`,
                                                         "  pin-tries-left 0"]) } }, async (browser) => {
    const tab = await openPage(browser, `${run.origin}/`);
    const got = [];
    let windows = 0;
    for (const method of ["verifyPinInWindow", "changePinInWindow"]) {
      const call = outcomeIn(tab, method);
      if (!(await noNewWindow(browser, 800))) {   // a window that should not be there is closed, so the call ends
        windows++;
        const win = await pinWindow(browser);
        if (!win.missing) await win.win.close();
      }
      got.push(await call);
    }
    check("a locked key: verifyPinInWindow and changePinInWindow reject PIN_LOCKED and no window opens",
          same(got, [{ code: "PIN_LOCKED" }, { code: "PIN_LOCKED" }]) && windows === 0, JSON.stringify({ got, windows }));
    await tab.close();
  });
}

async function change() {
  const keyFile = key("change", ["token 0", `  serial ${serialOf("PWCHANGE")}`, `  pin ${PIN}`, "  pin-tries 6"]);
  await run.section("changePinInWindow", { extension, hostManifest: run.hostManifest, env: { QRB_VKEY_FILE: keyFile } },
                    async (browser) => {
    const tab = await openPage(browser, `${run.origin}/hostile`);
    const call = outcomeIn(tab, "changePinInWindow");
    const shown = await pinWindow(browser);
    if (shown.missing) return check("a change window", false);
    check("the change window shows the key's length range (4 to 16), three labelled masked inputs, focus on the first",
          shown.text.includes("4 to 16") && shown.focused === "pin-old" && shown.labelled && shown.inputs === 3, shown.text);
    // Too short, then not the same twice: refused in the window, nothing sent.
    await typeAndEnter(shown.win, [["#pin-old", PIN], ["#pin-new", "12"], ["#pin-again", "12"]]);
    const short = await shown.win.$eval("#problem", (p) => p.textContent);
    await shown.win.screenshot({ path: path.join(shots, "change-too-short.png") });
    for (const id of ["#pin-new", "#pin-again"]) await shown.win.$eval(id, (i) => { i.value = ""; });
    await typeAndEnter(shown.win, [["#pin-new", "24680"], ["#pin-again", "24681"]]);
    const differ = await shown.win.$eval("#problem", (p) => p.textContent);
    const pending = await Promise.race([call.then(() => "settled"), new Promise((r) => setTimeout(() => r("waiting"), 300))]);
    check("a new PIN out of the key's range or typed differently twice is refused in the window, nothing sent",
          short.includes("4 to 16") && differ.includes("differ") && pending === "waiting", JSON.stringify({ short, differ, pending }));
    for (const id of ["#pin-old", "#pin-new", "#pin-again"]) await shown.win.$eval(id, (i) => { i.value = ""; });
    await typeAndEnter(shown.win, [["#pin-old", PIN], ["#pin-new", "24680"], ["#pin-again", "24680"]]);
    check("the change works: true", same(await call, { value: true }));
    const verify = outcomeIn(tab, "verifyPinInWindow");
    const next = await pinWindow(browser);
    if (!next.missing) await typeAndEnter(next.win, [["#pin-old", "24680"]]);
    check("the new PIN verifies afterwards, and the old one no longer does",
          same(await verify, { value: true }) && same(await outcomeIn(tab, "VeryfyUserPin", [PIN]), { value: false }));
    const spied = await tab.evaluate(() => ({ keys: window.keysSeen.slice(), leaks: window.pinSeen.slice() }));
    check("the page saw no keystroke of the change", spied.keys.length === 0, JSON.stringify(spied));
    await tab.close();
  });
}

async function pagePinsOff() {
  const off = run.makeExtension("extension-no-page-pins", { PAGE_PINS: "OFF", CONSENT_QUIET_MS: 1 });
  const keyFile = key("off", ["token 0", `  serial ${serialOf("PWOFF")}`, `  pin ${PIN}`, "  pin-tries 6"]);
  await run.section("the PAGE_PINS=OFF build", { extension: off, hostManifest: run.hostManifest, env: { QRB_VKEY_FILE: keyFile } },
                    async (browser) => {
    const tab = await openPage(browser, `${run.origin}/`);
    const got = [await outcomeIn(tab, "VeryfyUserPin", [PIN]), await outcomeIn(tab, "ChangeUserPin", [PIN, "24680"])];
    check("PAGE_PINS=OFF: VeryfyUserPin(pin) and ChangeUserPin(old, new) reject PIN_WINDOW_REQUIRED, no window",
          same(got, [{ code: "PIN_WINDOW_REQUIRED" }, { code: "PIN_WINDOW_REQUIRED" }]) && await noConsentWindow(browser, 500),
          JSON.stringify(got));
    const verify = outcomeIn(tab, "verifyPinInWindow");
    const shown = await pinWindow(browser);
    if (!shown.missing) await typeAndEnter(shown.win, [["#pin-old", PIN]]);
    check("PAGE_PINS=OFF: the PIN window still verifies, and the other methods answer",
          same(await verify, { value: true }) && (await outcomeIn(tab, "GetUsbkeySN")).value?.trim() === serialOf("PWOFF"));
    await tab.close();
  });
}

// The key's own state through the extension and the real native host under
// Wine, and the guards of the PIN and the consent window against a hostile
// page and a slow key, in one headless browser (Chromium or Firefox ESR):
// - status: the key's PIN state from its flags, PIN_LOCKED without a call,
//   a missing middleware, a wrong PIN only when the key counted one;
// - a slow key arriving: from the moment the state answers 3, the serial
//   and the right PIN agree at once.
//
//   node guard.mjs chromium|firefox BUILD_DIR [PART...]
// PART: "state" (the key's state), "arrival" (a slow key arriving),
// "flood" (the PIN guard under a flood of calls), "hooks" (a page that hooks
// the built-ins), "nul" (a NUL inside a text), "flags" (the key's own flags
// decide), "consent" (the consent window against floods, swaps, early
// clicks and a closed tab), "busy" (one page flooding the host), "opener"
// (an opener of another origin that turns into the bank's); all of them
// without any.
// all of them without any.
import fs from "node:fs";
import path from "node:path";
import { startRun, openPage, outcomeIn, answerConsent, noConsentWindow, same, sleep } from "./harness.mjs";
import { extensionPage, launchBrowser } from "./browsers.mjs";

const kind = process.argv[2];
const build = path.resolve(process.argv[3] || "../../build");
if (kind !== "chromium" && kind !== "firefox") {
  console.error("usage: node guard.mjs chromium|firefox BUILD_DIR");
  process.exit(2);
}
const wanted = new Set(process.argv.slice(4));
const part = (name) => wanted.size === 0 || wanted.has(name);
// A page whose first script hooks the built-ins and prototypes the
// extension's page script uses, before the bank's script makes any call:
// it notes every argument that carries the bank's PIN, every port and
// message handler it can get hold of, and tries to forge answers with them.
const hookedPage = `<!doctype html><head><script>
(() => {
  const PIN = "753159";
  const seen = window.hookSeen = [];
  const stolen = window.hookStolen = { ports: [], handlers: [] };
  const { apply } = Reflect;
  const stringify = JSON.stringify;
  const push = Array.prototype.push;
  let inside = false;   // the hooks' own work is not noted
  const text = (v) => { try { return String(apply(stringify, JSON, [v])); } catch (e) { return String(v); } };
  const note = (where, args) => {
    if (inside) return;
    inside = true;
    try {
      const t = text(args);
      if (t.includes(PIN) || t.includes("pageId")) apply(push, seen, [where + " " + t]);
    } finally { inside = false; }
  };
  const wrap = (proto, name) => {
    const original = proto[name];
    if (typeof original !== "function") return;
    proto[name] = function (...args) {
      note(name, args);
      if (!inside && this instanceof MessagePort) { inside = true; apply(push, stolen.ports, [this]); inside = false; }
      return apply(original, this, args);
    };
  };
  wrap(MessagePort.prototype, "postMessage");
  wrap(Window.prototype, "postMessage");
  wrap(EventTarget.prototype, "dispatchEvent");
  for (const name of ["map", "push", "slice", "splice", "forEach", "concat", "join"]) wrap(Array.prototype, name);
  for (const name of ["get", "set", "delete", "has"]) wrap(Map.prototype, name);
  for (const name of ["call", "apply", "bind"]) wrap(Function.prototype, name);
  wrap(Reflect, "apply");
  wrap(JSON, "stringify");
  const onmessage = Object.getOwnPropertyDescriptor(MessagePort.prototype, "onmessage");
  Object.defineProperty(MessagePort.prototype, "onmessage", { configurable: true, get: onmessage.get,
    set(handler) { apply(push, stolen.handlers, [handler]); apply(push, stolen.ports, [this]);
                   return apply(onmessage.set, this, [handler]); } });
  const data = Object.getOwnPropertyDescriptor(MessageEvent.prototype, "data");
  Object.defineProperty(MessageEvent.prototype, "data", { configurable: true,
    get() { const d = apply(data.get, this, []); note("MessageEvent.data", d); return d; } });
  for (const name of ["then", "pageId", "error", "args", "method", "0", "1"]) {
    Object.defineProperty(Object.prototype, name, { configurable: true,
      get() { note("get " + name, this); return undefined; },
      set(v) { note("set " + name, [this, v]);
               Reflect.defineProperty(this, name, { value: v, writable: true, enumerable: true, configurable: true }); } });
  }
})();
</script></head><p>bank page</p>`;
const run = await startRun(kind, build, "guard", { "/hooked": hookedPage });
const { check } = run;
// Declines follow one another here: no quiet while after one (the "consent" part has its own).
const extension = run.makeExtension("extension", { CONSENT_QUIET_MS: 1 });
const fixtures = path.join(build, "bin/fixtures");
for (const f of ["sm2-sign.der", "rsa2048.der", "rsa2048.modulus"]) fs.copyFileSync(path.join(fixtures, f), path.join(run.work, f));
const key = (name, lines) => run.keyFile(`${name}.key`, lines.join("\n") + "\n");
const serialOf = (what) => `${what}-${kind}`.toUpperCase().slice(0, 16);

try {
  // ---- the key's PIN state, and a wrong PIN only by the key's word -------
  if (part("state")) await keyState();
  if (part("arrival")) await arrival();
  if (part("flood")) await flood();
  if (part("hooks")) await hooks();
  if (part("nul")) await nul();
  if (part("flags")) await flags();
  if (part("consent")) await consent();
  if (part("busy")) await busy();
  if (part("opener")) await opener();
  if (part("restart")) await restart();
} finally {
  run.finish();
}

async function keyState() {
  const keySerial = serialOf("PINSTATE");
  await run.section("the key's PIN state", { extension, hostManifest: run.hostManifest,
                                             env: { QRB_VKEY_FILE: key("pins", ["token 0", `  serial ${keySerial}`,
                                                                                 "  pin 123456", "  pin-tries 6"]) } },
                    async (browser) => {
    const tab = await openPage(browser, `${run.origin}/`);
    check("keyStatus: one key, its middleware loaded, its PIN ok",
          same(await outcomeIn(tab, "keyStatus"), { value: { keyState: 3, module: "loaded", pin: "ok" } }));
    // Three refused new PINs (too short) with the right old PIN: the key
    // counted no wrong PIN, and neither does the extension.
    const refused = [];
    for (let i = 0; i < 3; i++) refused.push(await outcomeIn(tab, "ChangeUserPin", ["123456", "1"]));
    check("three new PINs the key refuses answer false", same(refused, Array(3).fill({ value: false })), JSON.stringify(refused));
    const verify = outcomeIn(tab, "VeryfyUserPin", ["000000"]);
    check("after them a wrong PIN needs no consent window: they were no wrong PINs", await noConsentWindow(browser, 1500));
    await answerConsent(browser, "decline", 10);
    check("the wrong PIN reaches the key and answers false", same(await verify, { value: false }));
    check("keyStatus: the key reports a low count after the wrong PIN",
          same(await outcomeIn(tab, "keyStatus"), { value: { keyState: 3, module: "loaded", pin: "countLow" } }));
    const right = outcomeIn(tab, "VeryfyUserPin", ["123456"]);
    const asked = await answerConsent(browser, "confirm");
    check("the next try asks the user first (the key's flags); confirmed, the right PIN answers true and the state is ok",
          asked.operation === "VeryfyUserPin" && same(await right, { value: true }) &&
          same((await outcomeIn(tab, "keyStatus")).value.pin, "ok"), JSON.stringify(asked));
    await tab.close();
  });

  await run.section("a locked key", { extension, hostManifest: run.hostManifest,
                                      env: { QRB_VKEY_FILE: key("locked", ["token 0", `  serial ${serialOf("LOCKED")}`,
                                                                           "  pin 123456", "  pin-tries-left 0"]) } },
                    async (browser) => {
    const tab = await openPage(browser, `${run.origin}/`);
    check("keyStatus: the PIN is locked",
          same(await outcomeIn(tab, "keyStatus"), { value: { keyState: 3, module: "loaded", pin: "locked" } }));
    const got = [await outcomeIn(tab, "VeryfyUserPin", ["123456"]), await outcomeIn(tab, "ChangeUserPin", ["123456", "654321"]),
                 await outcomeIn(tab, "VeryfyUserPin", ["000000"])];
    check("VeryfyUserPin and ChangeUserPin on a locked key reject PIN_LOCKED, without a consent window",
          same(got, Array(3).fill({ code: "PIN_LOCKED" })) && await noConsentWindow(browser), JSON.stringify(got));
    check("the other methods still answer", (await outcomeIn(tab, "GetUsbkeySN")).value?.trim() === serialOf("LOCKED"));
    await tab.close();
  });

  // The host and the plug-in in a folder without the key's Cryptoki module.
  const alone = path.join(run.work, "nomodule");
  fs.mkdirSync(alone);
  for (const f of ["qrbank_ukey_host.exe", "npTVAPIForQRBank.dll"]) fs.copyFileSync(path.join(build, "bin", f), path.join(alone, f));
  await run.section("no middleware", { extension, hostManifest: run.realHost("nomodule", alone) }, async (browser) => {
    const tab = await openPage(browser, `${run.origin}/`);
    const got = [await outcomeIn(tab, "hello"), await outcomeIn(tab, "keyStatus"), await outcomeIn(tab, "GetUsbkeyState")];
    check("without the key's middleware: hello says the plug-in is loaded, keyStatus says the module is missing, " +
          "GetUsbkeyState still answers 2",
          got[0].value && got[0].value.pluginLoaded === true &&
          same(got[1], { value: { keyState: 2, module: "missing", pin: null } }) && same(got[2], { value: 2 }),
          JSON.stringify(got));
    await tab.close();
  });

}

// ---- a slow key arriving: the answers agree from the moment it counts ---
async function arrival() {
  const slowSerial = serialOf("SLOWKEY");
  const slowKey = key("slow", ["latency C_FindObjects 300", "token 0", `  serial ${slowSerial}`, "  pin 123456",
                               "  present no", "  certificate sm2-sign.der id=11",
                               "  certificate rsa2048.der id=21", "  public-key id=21 modulus=rsa2048.modulus"]);
  await run.section("a slow key arriving", { extension, hostManifest: run.hostManifest, env: { QRB_VKEY_FILE: slowKey } },
                    async (browser) => {
    const tab = await openPage(browser, `${run.origin}/`);
    check("no key at first", same(await outcomeIn(tab, "GetUsbkeyState"), { value: 2 }));
    const results = [];
    for (let round = 0; round < 3; round++) {
      // The page polls the state; the key is plugged in meanwhile.
      const polled = tab.evaluate(async () => {
        const deadline = Date.now() + 20000;
        while (Date.now() < deadline) {
          if (await window.QRBankUKey.GetUsbkeyState() === 3) {
            const [serial, pin] = await Promise.all([window.QRBankUKey.GetUsbkeySN(),
                                                     window.QRBankUKey.VeryfyUserPin("123456")]);
            return { serial, pin };
          }
          await new Promise((r) => setTimeout(r, 20));
        }
        return { timeout: true };
      });
      const inserted = await run.vkeyOf(slowSerial, ["insert", "0"]);
      results.push({ inserted: inserted.code, ...(await polled) });
      await run.vkeyOf(slowSerial, ["remove", "0"]);
      await tab.waitForFunction(async () => await window.QRBankUKey.GetUsbkeyState() === 2, { timeout: 15000, polling: 100 });
    }
    check("a slow key plugged in: once the state answers 3, the serial and the right PIN asked at once agree (3 times)",
          results.every((r) => r.inserted === 0 && r.serial.trim() === slowSerial && r.pin === true), JSON.stringify(results));
    await tab.close();
  });

}

// ---- the PIN guard fails closed: a PIN call that times out is a try -----
// A key so slow at its PIN check that every wrong PIN of a hostile page
// answers past the deadline (as one stuck behind a flood of other calls
// does): each TIMEOUT still counts as a try, since the host goes on and
// tries the PIN, and after three the next try needs the user.
async function flood() {
  const serial = serialOf("FLOOD");
  const slow = key("flood", ["latency C_Login 2500", "token 0", `  serial ${serial}`, "  pin 123456",
                             "  pin-tries 6", "  certificate sm2-sign.der id=11"]);
  const shortCalls = run.makeExtension("extension-short-calls", { CALL_TIMEOUT_MS: 1500 });
  await run.section("a flood against the PIN guard", { extension: shortCalls, hostManifest: run.hostManifest,
                                                       env: { QRB_VKEY_FILE: slow } }, async (browser) => {
    const tab = await openPage(browser, `${run.origin}/`);
    // The key's flags ask the user from the second try on; the user confirms.
    let confirming = true;
    const confirmed = [];
    const answerer = (async () => {
      while (confirming) {
        const asked = await answerConsent(browser, "confirm", 300);
        if (!asked.missing) confirmed.push(asked.text);
      }
    })();
    const rounds = [];
    for (let i = 0; i < 3; i++) {
      rounds.push(await tab.evaluate(async () => {
        const u = window.QRBankUKey;
        const pin = u.VeryfyUserPin("000000").then((v) => ({ value: v }), (e) => ({ code: e.code }));
        const flooding = Array.from({ length: 4 }, () => u.GetCertSn().catch((e) => e.code));
        await Promise.all(flooding);
        return await pin;
      }));
    }
    confirming = false;
    await answerer;
    check("with a key slow at its PIN check, three wrong PINs reject TIMEOUT", same(rounds, Array(3).fill({ code: "TIMEOUT" })),
          JSON.stringify(rounds));
    const fourth = outcomeIn(tab, "VeryfyUserPin", ["000000"]);
    const asked = await answerConsent(browser, "decline");
    check("the fourth try asks the user first and counts the timed-out tries: wrong 3 times in a row",
          asked.operation === "VeryfyUserPin" && asked.text.includes("wrong 3 times in a row") &&
          same(await fourth, { code: "USER_DECLINED" }), JSON.stringify(asked));
    const state = await outcomeIn(tab, "keyStatus");
    check("the timed-out PINs did reach the key (its flags say so)", state.value && state.value.pin === "countLow",
          JSON.stringify(state));
    await tab.close();
  });
}

// ---- the page script's built-ins are its own ---------------------------
async function hooks() {
  await run.section("a page that hooks the built-ins", { extension, hostManifest: run.hostManifest,
                                                         env: { QRB_VKEY_FILE: path.join(fixtures, "demo.key") } },
                    async (browser) => {
    const tab = await openPage(browser, `${run.origin}/hooked`);
    const got = await tab.evaluate(() => Promise.race([new Promise((r) => setTimeout(() => r({ hung: true, seen: window.hookSeen.slice(0, 5) }), 20000)), (async () => {
      const u = window.QRBankUKey;
      const settled = (p) => p.catch((e) => `rejected ${e.code}`);
      const pin = await settled(u.VeryfyUserPin("753159"));
      // Forged answers through whatever the hooks got hold of.
      const stolen = { ports: [...new Set(window.hookStolen.ports)], handlers: [...window.hookStolen.handlers] };
      const stolenCount = stolen.ports.length + stolen.handlers.length;
      for (const port of stolen.ports) for (let id = 1; id < 50; id++) port.postMessage({ pageId: id, value: "FORGED" });
      for (const handler of stolen.handlers) {
        for (let id = 1; id < 50; id++) handler({ data: { pageId: id, value: "FORGED" } });
      }
      const serial = await settled(u.GetUsbkeySN());
      const again = await settled(u.GetCertSn());
      const hello = await settled(u.hello());
      return { pin, serial, again, helloPlugin: hello.plugin, seen: window.hookSeen.slice(0, 5),
               stolen: stolenCount };
    })()]));
    check("a page's hooked built-ins see no call, no PIN and no port of the extension's channel",
          got.seen.length === 0 && got.stolen === 0, JSON.stringify(got));
    check("the calls answer the key's own answers, none forged",
          got.pin === false && got.again === "01a2" && got.serial === "QRB2026000000001" && got.helloPlugin === "9.2.22.117",
          JSON.stringify(got));
    await tab.close();
  });
}

// ---- a NUL inside a text: refused, never cut short ----------------------
async function nul() {
  await run.section("a NUL inside a text", { extension, hostManifest: run.hostManifest,
                                             env: { QRB_VKEY_FILE: path.join(fixtures, "demo.key") } },
                    async (browser) => {
    const tab = await openPage(browser, `${run.origin}/`);
    const got = [];
    for (const [method, args] of [["VeryfyUserPin", ["123456\u0000junk"]], ["ChangeUserPin", ["123456", "654321\u0000x"]],
                                  ["ChangeUserPin", ["123456\u0000", "654321"]], ["KeyInit", ["111111\u0000222"]],
                                  ["GetCertSnNew", ["SM2Sign\u0000"]]]) {
      got.push((await outcomeIn(tab, method, args)).code);
    }
    check("a text holding U+0000 is refused SCRIPT_ERROR, KeyInit without a consent window",
          same(got, Array(5).fill("SCRIPT_ERROR")) && await noConsentWindow(browser), JSON.stringify(got));
    check("the PIN is unchanged: the right PIN still answers true",
          same(await outcomeIn(tab, "VeryfyUserPin", ["123456"]), { value: true }));
    await tab.close();
  });
}

// ---- the key's own count decides: tries spent elsewhere ask at once ------
async function flags() {
  for (const [left, pin, words] of [[3, "countLow", "few tries are left"], [1, "finalTry", "one try left"]]) {
    const serial = serialOf(`LEFT${left}`);
    await run.section(`a key with ${left} tries left`, { extension, hostManifest: run.hostManifest,
                      env: { QRB_VKEY_FILE: key(`left${left}`, ["token 0", `  serial ${serial}`, "  pin 123456",
                                                                "  pin-tries 6", `  pin-tries-left ${left}`]) } },
                      async (browser) => {
      const tab = await openPage(browser, `${run.origin}/`);
      check(`keyStatus: ${left} tries left is ${pin}`, same((await outcomeIn(tab, "keyStatus")).value?.pin, pin));
      for (const [method, args] of [["VeryfyUserPin", ["000000"]], ["ChangeUserPin", ["000000", "654321"]]]) {
        const call = outcomeIn(tab, method, args);
        const asked = await answerConsent(browser, "decline");
        check(`${left} tries left (spent elsewhere): the first ${method} asks the user, saying ${words}; declined, USER_DECLINED`,
              asked.operation === method && asked.text.includes(words) && same(await call, { code: "USER_DECLINED" }),
              JSON.stringify(asked));
      }
      check("nothing reached the key: its state is unchanged", same((await outcomeIn(tab, "keyStatus")).value?.pin, pin));
      await tab.close();
    });
  }
}

// ---- the consent window --------------------------------------------------
async function consentWindows(browser) {
  const found = [];
  for (const page of await browser.pages()) {
    const url = page.url().startsWith("about:") ? await page.evaluate(() => location.href).catch(() => "") : page.url();
    if (/^(chrome|moz)-extension:.*\/consent\.html/.test(url)) found.push(page);
  }
  return found;
}

async function consent() {
  const quiet = run.makeExtension("extension-quiet", { CONSENT_QUIET_MS: 1500 });
  const [serialA, serialB] = [serialOf("SWAPA"), serialOf("SWAPB")];
  const keys = key("swap", ["token 0", `  serial ${serialA}`, "  pin 123456", "  certificate sm2-sign.der id=11",
                            "token 1", `  serial ${serialB}`, "  pin 123456", "  present no",
                            "  certificate sm2-sign.der id=11"]);
  await run.section("the consent window", { extension: quiet, hostManifest: run.hostManifest, env: { QRB_VKEY_FILE: keys } },
                    async (browser) => {
    const tab = await openPage(browser, `${run.origin}/`);
    // A second tab of the page, opened before any consent window (Firefox
    // would open it in that popup window).
    const other = await openPage(browser, `${run.origin}/`);
    // A flood of calls that need consent: one window, the rest refused at once.
    const flood = tab.evaluate(() => Promise.all(Array.from({ length: 40 }, () =>
      window.QRBankUKey.KeyInit(null).then((v) => `value ${v}`, (e) => e.code))));
    await extensionPage(browser, "consent.html");
    const early = await tab.evaluate(() => new Promise((r) => setTimeout(r, 0)));   // let the refusals land
    void early;
    const windows = (await consentWindows(browser)).length;
    const asked = await answerConsent(browser, "decline");
    const outcomes = await flood;
    const declined = outcomes.filter((o) => o === "USER_DECLINED").length;
    check("40 KeyInit calls at once open one consent window; the 8 a page may have waiting reject USER_DECLINED, " +
          "the rest BUSY",
          windows === 1 && declined === 8 && outcomes.every((o) => o === "USER_DECLINED" || o === "BUSY"),
          `${windows} windows, ${declined} declined, ${JSON.stringify([...new Set(outcomes)])}`);
    check("the window names the key's serial number and says the PIN goes back to its initial value",
          asked.text.includes(serialA) && asked.text.includes("initial value"), asked.text);
    const silenced = await outcomeIn(tab, "KeyInit", ["111111"]);
    check("right after a decline the origin's next consent call is refused without a window",
          same(silenced, { code: "USER_DECLINED" }) && await noConsentWindow(browser, 500), JSON.stringify(silenced));
    // After the quiet while, a window again; a PIN the page chose is said so.
    let chosen = { missing: true };
    for (let i = 0; i < 40 && chosen.missing; i++) {
      const call = outcomeIn(tab, "KeyInit", ["111111"]);
      chosen = await answerConsent(browser, null, 400);
      if (chosen.missing) await call;
      else { await answerConsent(browser, "decline", 10); chosen.call = call; }
    }
    if (!chosen.missing) {
      const win = (await consentWindows(browser))[0];
      if (win) await win.click("#decline").catch(() => {});
      await chosen.call;
    }
    check("after the quiet while the window comes again, saying the page chose the PIN",
          !chosen.missing && chosen.text.includes("one the page chose"), JSON.stringify(chosen));
    await sleep(1600);   // the quiet while after that decline (a set time of the extension, not a state)

    // Allow takes no click in the window's first second, nor right after it regains focus.
    const call = outcomeIn(tab, "KeyInit", [null]);
    const win = await extensionPage(browser, "consent.html");
    await win.waitForSelector("body[data-ready]");
    await win.click("#confirm").catch(() => {});
    const earlyClick = await win.evaluate(() => ({ armed: !!document.body.dataset.armed,
                                                   disabled: document.getElementById("confirm").disabled }));
    const pending = await Promise.race([call.then(() => "settled"), sleep(300).then(() => "waiting")]);
    await win.waitForSelector("body[data-armed]", { timeout: 10000 });
    const refocus = await win.evaluate(async () => {
      window.dispatchEvent(new Event("blur"));
      const afterBlur = !!document.body.dataset.armed;
      window.dispatchEvent(new Event("focus"));
      const afterFocus = !!document.body.dataset.armed;
      await new Promise((r) => setTimeout(r, 1300));
      return { afterBlur, afterFocus, later: !!document.body.dataset.armed };
    });
    check("a click in the window's first second is not taken; after a blur and refocus the second starts again",
          !earlyClick.armed && earlyClick.disabled && pending === "waiting" &&
          same(refocus, { afterBlur: false, afterFocus: false, later: true }), JSON.stringify({ earlyClick, pending, refocus }));
    // The key swapped while the window is open: Allow does not touch the other key.
    check("the window names key A", (await win.evaluate(() => document.body.dataset.serial)) === serialA);
    const swapped = [await run.vkeyOf(serialA, ["remove", "0"]), await run.vkeyOf(serialA, ["insert", "1"])];
    await other.waitForFunction(async () => (await window.QRBankUKey.GetUsbkeySN()).startsWith("SWAPB"),
                                { timeout: 15000, polling: 100 });
    const clicked = Date.now();
    await answerConsent(browser, "confirm");
    const got = await call;
    const answeredIn = Date.now() - clicked;
    check("key A swapped for key B while the window was open: Allow runs nothing, the call rejects USER_DECLINED, " +
          "key B keeps its certificate",
          swapped.every((r) => r.code === 0) && same(got, { code: "USER_DECLINED" }) && answeredIn < 20000 &&
          same(await outcomeIn(other, "GetCertSn"), { value: "01a2" }), JSON.stringify({ got, answeredIn, swapped: swapped.map((r) => r.code) }));
    await sleep(1600);   // the quiet while after that decline

    // The asking tab closed: its window declines and goes.
    tab.evaluate(() => { window.QRBankUKey.KeyInit(null).catch(() => {}); }).catch(() => {});
    await extensionPage(browser, "consent.html");
    await tab.close();
    let left = 1;
    for (let i = 0; i < 100 && left > 0; i++) { left = (await consentWindows(browser)).length; if (left) await sleep(100); }
    check("the asking tab closed: its consent window goes, and the key keeps its certificate",
          left === 0 && same(await outcomeIn(other, "GetCertSn"), { value: "01a2" }), `${left} windows left`);
    await other.close();
  });
}

// ---- one page flooding the host: BUSY past its cap, other pages in turn ----
async function busy() {
  const slow = key("busy", ["latency C_FindObjects 300", "token 0", `  serial ${serialOf("BUSY")}`, "  pin 123456",
                            "  certificate sm2-sign.der id=11"]);
  await run.section("a page flooding the host", { extension, hostManifest: run.hostManifest, env: { QRB_VKEY_FILE: slow } },
                    async (browser) => {
    const flooder = await openPage(browser, `${run.origin}/`);
    const other = await openPage(browser, `${run.origin}/`);
    await outcomeIn(other, "GetUsbkeyState");   // the host is started and the key read
    const flood = flooder.evaluate(() => {
      window.floodDone = 0;
      return Promise.all(Array.from({ length: 30 }, () => window.QRBankUKey.GetCertDN()
        .then(() => { window.floodDone++; return "answered"; }, (e) => e.code)));
    });
    await flooder.waitForFunction(() => window.floodDone >= 1, { timeout: 30000, polling: 50 });
    const serial = await outcomeIn(other, "GetUsbkeySN");
    const doneWhenServed = await flooder.evaluate(() => window.floodDone);
    const outcomes = await flood;
    const count = (what) => outcomes.filter((o) => o === what).length;
    check("30 calls at once from one page: 8 are served, 22 reject BUSY at once",
          count("answered") === 8 && count("BUSY") === 22, JSON.stringify([count("answered"), count("BUSY")]));
    check("another tab's call is served in turn, not behind the flood",
          typeof serial.value === "string" && serial.value.length > 0 && doneWhenServed <= 3,
          `served after ${doneWhenServed} of the flood's 8 calls`);
    check("after the flood the page is served again", typeof (await outcomeIn(flooder, "GetCertDN")).value === "string");
    await flooder.close();
    await other.close();
  });
}

// ---- an opener of another origin that navigates itself to the bank's ----
async function opener() {
  const other = `http://localhost:${new URL(run.origin).port}`;   // the same server under another origin
  await run.section("an opener that changes its origin", { extension, hostManifest: run.hostManifest,
                                                         env: { QRB_VKEY_FILE: path.join(fixtures, "demo.key") } },
                    async (browser) => {
    const evil = await browser.newPage();
    await evil.goto(`${other}/`);
    const popupTarget = browser.waitForTarget((t) => t.url() === `${run.origin}/?opened`, { timeout: 15000 });
    await evil.evaluate((u) => { window.open(u, "_blank"); }, `${run.origin}/?opened`);
    const popup = await (await popupTarget).page();
    await popup.waitForFunction(() => !!window.QRBankUKey && document.readyState !== "loading");
    // The opener turns into a page of the bank's origin before the popup's first call.
    const navigated = evil.waitForNavigation();
    await evil.evaluate((u) => { location.href = u; }, `${run.origin}/?opener-now-same-origin`);
    await navigated;
    const sameNow = await popup.evaluate(() => { try { return window.opener.location.origin; } catch (e) { return "unreadable"; } });
    const got = await outcomeIn(popup, "GetUsbkeySN");
    check("a popup opened by another origin stays refused after its opener navigates itself to the bank's origin",
          same(got, { code: "ORIGIN_REFUSED" }), JSON.stringify({ got, openerNow: sameNow }));
    await popup.close();
    await evil.close();
  });
}

// ---- the guard's count outlives a browser restart (storage.local) -------
async function restart() {
  const home = path.join(run.work, "restart-home");
  fs.mkdirSync(home);
  const keyFile = key("restart", ["token 0", `  serial ${serialOf("RESTART")}`, "  pin 123456", "  pin-tries 9"]);
  const options = { extension, hostManifest: run.hostManifest, env: { QRB_VKEY_FILE: keyFile }, home };
  let b = await launchBrowser(kind, options);
  try {
    const tab = await openPage(b.browser, `${run.origin}/`);
    const answers = [];
    for (let i = 0; i < 3; i++) {
      const call = outcomeIn(tab, "VeryfyUserPin", ["000000"]);
      if (i > 0) await answerConsent(b.browser, "confirm");   // the key's flags ask from the second on
      answers.push(await call);
    }
    check("three wrong PINs before the restart answer false", same(answers, Array(3).fill({ value: false })), JSON.stringify(answers));
    await b.browser.close();   // the profile stays
    b = await launchBrowser(kind, options);
    const again = await openPage(b.browser, `${run.origin}/`);
    // The new host's virtual key starts with all its tries: only the extension's count asks.
    check("after the restart the key's own flags are fresh", same((await outcomeIn(again, "keyStatus")).value?.pin, "ok"));
    const call = outcomeIn(again, "VeryfyUserPin", ["000000"]);
    const asked = await answerConsent(b.browser, "decline");
    check("after a browser restart the fourth try still asks: the count was kept (wrong 3 times in a row)",
          asked.text && asked.text.includes("wrong 3 times in a row") && same(await call, { code: "USER_DECLINED" }),
          JSON.stringify(asked));
  } catch (e) {
    check("restart: ran to its end", false, e.stack);
  } finally {
    await b.close();
  }
}

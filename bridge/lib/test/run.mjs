// The page library and the demo bank page in Debian's headless Chromium and
// Firefox ESR, driven by puppeteer-core (no browser download).
//
//   node run.mjs BUILD_DIR [chromium] [firefox]
//
// 1. The library against page-script stand-ins: the extension's
//    window.QRBankUKey (keeping to the bridge contract: every code, the
//    handshake first, timeouts) and the NPAPI plug-in's scriptable object
//    (no NPAPI browser runs here); both branches must give the same outcomes
//    for the same key, and the plain-script build the same as the module.
// 2. Each state of the demo page, produced through the stand-ins and, where
//    the state table says how, through the real extension and native host
//    with the virtual key: the page's state, its advice in Chinese and
//    English, and one screenshot per state under BUILD_DIR/lib-test/BROWSER/.
import puppeteer from "puppeteer-core";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { createServer, listen, root } from "../../../demo/web/serve.mjs";
import { STATES, realSupport } from "./states.mjs";
import { untilServed } from "../../test/served.mjs";

const build = path.resolve(process.argv[2] || path.join(root, "build"));
const wanted = process.argv.slice(3);
const here = path.dirname(new URL(import.meta.url).pathname);
const extensionDir = path.join(root, "bridge/extension");
// QRB_LIB_PARTS: a comma list of "library", "standin", "real" to run only those (default: all).
const parts = new Set((process.env.QRB_LIB_PARTS || "library,standin,real").split(","));
const BROWSERS = {
  chromium: process.env.QRB_CHROMIUM || "/usr/bin/chromium",
  firefox: process.env.QRB_FIREFOX || "/usr/bin/firefox-esr",
};

// ---- the test server: the demo, the library, and the stand-ins put into
// a page's head when its URL asks for them (?extension=JSON, ?plugin=KEY,
// ?script=global for the plain-script build).
function attribute(text) {
  return text.replace(/&/g, "&amp;").replace(/"/g, "&quot;").replace(/</g, "&lt;");
}
function withStandins(html, url) {
  const parts = [];
  const extension = url.searchParams.get("extension");
  const plugin = url.searchParams.get("plugin");
  if (extension !== null || plugin !== null) parts.push('<script src="/test/standins/key-model.js"></script>');
  if (plugin !== null) parts.push(`<script src="/test/standins/plugin.js" data-key="${attribute(plugin)}"></script>`);
  if (extension !== null) {
    parts.push(`<script src="/test/standins/extension.js" data-scenario="${attribute(extension)}"></script>`);
  }
  if (url.pathname.startsWith("/test/")) {
    if (url.searchParams.get("script") === "global") parts.push('<script src="/lib/qrbank-ukey.global.js"></script>');
    parts.push('<script src="/test/standins/probe.js"></script>');
  }
  return parts.length ? html.replace("<head>", "<head>\n" + parts.join("\n")) : html;
}

function query(params) {
  const search = new URLSearchParams();
  if (params.extension !== undefined) search.set("extension", JSON.stringify(params.extension));
  if (params.plugin !== undefined) search.set("plugin", params.plugin);
  if (params.script !== undefined) search.set("script", params.script);
  const text = search.toString();
  return text ? "?" + text : "";
}

// ---- results
const results = { passed: 0, failed: 0, skipped: 0 };
function check(what, ok, detail = "") {
  console.log(`${ok ? "ok" : "FAIL"}: ${what}${ok || detail === "" ? "" : "\n    " + detail}`);
  results[ok ? "passed" : "failed"]++;
}
function skip(what, why) {
  console.log(`skipped: ${what} (${why})`);
  results.skipped++;
}
const show = (v) => JSON.stringify(v);
const same = (a, b) => show(a) === show(b);

// ---- browsers
// Starts one browser with a private HOME. real: { extension: DIR, manifest }
// puts that extension in and the native host manifest where this browser
// looks for it; env goes to the browser and so to the native host it starts.
async function launch(kind, real = {}, env = {}) {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), `qrb-lib-${kind}-`));
  const profile = path.join(scratch, "profile");
  const hosts = kind === "chromium" ? path.join(profile, "NativeMessagingHosts")
                                    : path.join(scratch, ".mozilla/native-messaging-hosts");
  fs.mkdirSync(hosts, { recursive: true });
  if (real.manifest) fs.copyFileSync(real.manifest, path.join(hosts, "com.qrbank.ukey.json"));
  const environment = { ...process.env, HOME: scratch, XDG_CONFIG_HOME: path.join(scratch, ".config"),
                        XDG_CACHE_HOME: path.join(scratch, ".cache"), ...env };
  let browser;
  if (kind === "chromium") {
    browser = await puppeteer.launch({
      browser: "chrome", executablePath: BROWSERS.chromium, headless: true, userDataDir: profile, pipe: true,
      enableExtensions: real.extension ? [real.extension] : false, env: environment,
      args: [...(process.getuid() === 0 ? ["--no-sandbox"] : []), "--disable-gpu", "--no-first-run",
             "--disable-background-networking", "--disable-component-update", "--disable-sync"],
    });
  } else {
    browser = await puppeteer.launch({
      browser: "firefox", executablePath: BROWSERS.firefox, headless: true, userDataDir: profile, env: environment,
      extraPrefsFirefox: { "extensions.webextensions.remote": true },
    });
    if (real.extension) await browser.installExtension(real.extension);
  }
  return {
    browser,
    async close() {
      await browser.close().catch(() => {});
      fs.rmSync(scratch, { recursive: true, force: true });
    },
  };
}

// page.evaluate, failing after `ms` instead of waiting for the driver's own
// limit, so that one case that never settles fails alone.
function evaluate(page, fn, ...args) {
  const ms = 90000;
  let timer;
  const limit = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`no answer from the page in ${ms / 1000} s`)), ms);
  });
  return Promise.race([page.evaluate(fn, ...args), limit]).finally(() => clearTimeout(timer));
}

async function fresh(browser, url) {
  const page = await browser.newPage();
  // The screenshots' size. Older Firefox ESR builds lack the BiDi command
  // puppeteer sends with it; the page then keeps the window's size.
  await page.setViewport({ width: 900, height: 900 }).catch((e) => {
    if (!/unknown command/i.test(String(e && e.message))) throw e;
  });
  await page.goto(url, { waitUntil: "load" });
  return page;
}

// ---- 1. the library against the stand-ins
const CALLS = [
  ["GetCtrlVersion", []], ["GetUsbkeyState", []], ["GetUsbkeySN", []], ["GetCertDN", []], ["GetCertSn", []],
  ["GetCertSnNew", ["SM2Sign"]], ["GetCertSnNew", ["SM2Enc"]], ["GetCertSnNew", ["RSA2048"]],
  ["GetCertSnNew", ["RSA1024"]], ["GetCertSnNew", ["rsa2048"]], ["GetCertSnNew", [null]], ["GetCertSnNew", []],
  ["GetCertBeginDate", []], ["GetCertEndDate", []], ["GetCertDN", [1, 2, 3]], ["GetCtrlVersion", [true]],
  ["VeryfyUserPin", ["123456"]], ["VeryfyUserPin", ["000000"]], ["VeryfyUserPin", [123456]],
  ["ChangeUserPin", ["123456", "654321"]], ["ChangeUserPin", ["123456"]], ["Uninst", []], ["Uninst", [null]],
  ["GetUsbkeyState", [1]], ["GetUsbkeySN", [null]], ["KeyInit", [735904]], ["KeyInit", [null]],
];

const HELLO = { protocol: "1.0", extension: "9.2.22.117", host: "9.2.22.117", plugin: "9.2.22.117" };
const browserText = "Specified native messaging host not found.";
// connect() against the extension stand-in: what it must reject with (or
// the channel it must give), from each answer of hello().
const CONNECT_CASES = [
  { name: "handshake done", page: { extension: {} }, value: "extension" },
  { name: "extension appears after the page loaded", page: { extension: { delay: 300 } }, value: "extension" },
  ...["HOST_MISSING", "HOST_FAILED", "PLUGIN_MISSING", "ORIGIN_REFUSED", "TIMEOUT", "BAD_REQUEST"].map((code) => ({
    name: `hello rejects with ${code}`, page: { extension: { hello: { reject: { code, message: browserText } } } },
    code })),
  { name: "the extension's VERSION_MISMATCH with its detail",
    page: { extension: { hello: { reject: { code: "VERSION_MISMATCH", detail: {
      extensionProtocol: "1.0", hostProtocol: "0.9", extension: "9.2.22.117", host: "9.0.0.1", plugin: null,
      update: "host" } } } } },
    code: "VERSION_MISMATCH", detail: { extensionProtocol: "1.0", hostProtocol: "0.9", extension: "9.2.22.117",
                                        host: "9.0.0.1", plugin: null, update: "host" } },
  { name: "a rejection without a code of ours, from the browser's text alone",
    page: { extension: { hello: { reject: { message: "Native host has exited." } } } }, code: "HOST_FAILED" },
  { name: "an unknown code", page: { extension: { hello: { reject: { code: "NO_SUCH_CODE" } } } }, code: "HOST_FAILED" },
  { name: "the host runs without the DLL",
    page: { extension: { hello: { value: { plugin: null, pluginLoaded: false, problem: "npTVAPIForQRBank.dll: not found" } } } },
    code: "PLUGIN_MISSING", detail: { protocol: "1.0", extension: "9.2.22.117", host: "9.2.22.117", plugin: null,
                                      problem: "npTVAPIForQRBank.dll: not found" } },
  { name: "the extension speaks a newer protocol major",
    page: { extension: { hello: { value: { protocol: "2.0" } } } }, code: "VERSION_MISMATCH",
    detail: { libraryProtocol: "1.0", extensionProtocol: "2.0", extension: HELLO.extension, host: HELLO.host,
              plugin: HELLO.plugin, update: "library" } },
  { name: "the extension speaks an older protocol major",
    page: { extension: { hello: { value: { protocol: "0.1" } } } }, code: "VERSION_MISMATCH",
    detail: { libraryProtocol: "1.0", extensionProtocol: "0.1", extension: HELLO.extension, host: HELLO.host,
              plugin: HELLO.plugin, update: "extension" } },
  { name: "a newer minor is the same protocol", page: { extension: { hello: { value: { protocol: "1.7" } } } },
    value: "extension" },
  { name: "an extension from before the handshake", page: { extension: { hello: "missing" } }, code: "VERSION_MISMATCH",
    detail: { libraryProtocol: "1.0", extensionProtocol: null, extension: null, host: null, plugin: null,
              update: "extension" } },
  { name: "hello never answers", page: { extension: { hello: "never" } }, options: { timeout: 400 }, code: "TIMEOUT" },
  { name: "hello answers after the timeout", page: { extension: { hello: { delay: 1500 } } }, options: { timeout: 400 },
    code: "TIMEOUT" },
  { name: "no extension and no plug-in", page: {}, options: { timeout: 400 }, code: "EXTENSION_MISSING" },
  // One timeout for finding the channel and the handshake together: the
  // extension appears at 0.9 T and hello is slow; TIMEOUT at T, not 1.9 T.
  { name: "the extension appearing late with a slow hello: TIMEOUT at the one timeout",
    page: { extension: { delay: "call", hello: { delay: 20000 } } }, options: { timeout: 2000 }, appearIn: 1800,
    code: "TIMEOUT", after: 1900, within: 3000 },
  // Decided a short while after the page loaded, not at a long timeout.
  { name: "no extension and no plug-in, long timeout", page: {}, options: { timeout: 60000 },
    code: "EXTENSION_MISSING", within: 30000 },
  { name: "the extension appearing 1 s after the load event", page: { extension: { delay: 1000 } },
    options: { timeout: 60000 }, value: "extension" },
  { name: "the plug-in alone", page: { plugin: "present" }, value: "npapi", objects: 1 },
  { name: "the extension wins over the plug-in", page: { extension: {}, plugin: "present" }, value: "extension",
    objects: 0 },
];

// Nothing but hello before the handshake settled; with `done`, hello was made.
function handshakeOrder(log, done) {
  if (!log) return null;
  const settled = log.indexOf("hello settled");
  if (done && (log[0] !== "hello" || settled < 0)) return `no handshake first: ${show(log)}`;
  const early = log.filter((call, i) => call !== "hello" && call !== "hello settled" && (settled < 0 || i < settled));
  return early.length ? `calls before the handshake: ${show(log)}` : null;
}

async function libraryCases(browser, base) {
  for (const c of CONNECT_CASES) {
    const page = await fresh(browser, `${base}/test/pages/blank.html${query(c.page)}`);
    const got = await evaluate(page, (o, a) => window.QRBProbe.connect(o, a), c.options || { timeout: 3000 }, c.appearIn)
      .catch((e) => ({ value: null, error: { hung: e.message }, log: null }));
    await page.close();
    const problems = [];
    if (c.value !== undefined && got.value !== c.value) problems.push(`channel ${show(got.value)} ${show(got.error)}`);
    if (c.code !== undefined) {
      if (!got.error || got.error.name !== "QRBankUKeyError" || got.error.code !== c.code) {
        problems.push(`rejection ${show(got.error)}, value ${show(got.value)}`);
      } else if (c.detail !== undefined && !same(got.error.detail, c.detail)) {
        problems.push(`detail ${show(got.error.detail)}`);
      }
    }
    const order = handshakeOrder(got.log, c.value === "extension");
    if (order) problems.push(order);
    if (c.within !== undefined && !(got.elapsed < c.within)) problems.push(`decided after ${got.elapsed} ms`);
    if (c.after !== undefined && !(got.elapsed >= c.after)) problems.push(`decided early, after ${got.elapsed} ms`);
    if (c.objects !== undefined && got.objects !== c.objects) problems.push(`${got.objects} <object> elements`);
    if (c.page.extension === undefined && got.pluginCalls && got.pluginCalls.length) {
      problems.push(`plug-in calls while connecting: ${show(got.pluginCalls)}`);
    }
    check(`connect: ${c.name}`, problems.length === 0, problems.join("; "));
  }

  // The calls themselves: every outcome through the extension equals the
  // one through the NPAPI plug-in for the same key, SCRIPT_ERROR for a
  // call the method table refuses; the plain-script build gives the same.
  const outcomes = (list) => list.map((r) => r.error ? { code: r.error.code } : { value: r.value });
  for (const key of ["present", "absent", "several"]) {
    const run = async (params) => {
      const page = await fresh(browser, `${base}/test/pages/blank.html${query(params)}`);
      try {
        return await evaluate(page, (calls) => window.QRBProbe.calls(calls, { timeout: 3000 }), CALLS);
      } catch (e) {
        return { channel: `none (${e.message.split("\n")[0]})`, results: [], log: null };
      } finally {
        await page.close();
      }
    };
    const viaExtension = await run({ extension: { key } });
    const viaPlugin = await run({ plugin: key });
    const viaScript = await run({ plugin: key, script: "global" });
    const a = outcomes(viaExtension.results);
    const b = outcomes(viaPlugin.results);
    const differences = CALLS.map((call, i) => same(a[i], b[i]) ? null :
      `${call[0]}(${call[1].map(show).join(", ")}): extension ${show(a[i])}, plug-in ${show(b[i])}`).filter(Boolean);
    const order = handshakeOrder(viaExtension.log, true);
    if (order) differences.push(order);
    check(`key ${key}: the twelve methods answer alike through the extension and the plug-in`,
          viaExtension.channel === "extension" && viaPlugin.channel === "npapi" && differences.length === 0,
          differences.join("\n    "));
    const refused = CALLS.map((call, i) => [call, b[i]]).filter(([, r]) => r.code !== undefined);
    check(`key ${key}: a refused call is SCRIPT_ERROR on both channels`,
          refused.length === 7 && refused.every(([, r]) => r.code === "SCRIPT_ERROR"), show(refused));
    check(`key ${key}: the plain-script build answers as the module`,
          viaScript.channel === "npapi" && same(outcomes(viaScript.results), b), viaScript.channel);
  }

  // A second connect uses the plug-in instance the first embedded.
  {
    const page = await fresh(browser, `${base}/test/pages/blank.html${query({ plugin: "present" })}`);
    const got = await evaluate(page, async () => {
      const first = await window.QRBProbe.connect({ timeout: 3000 });
      const second = await window.QRBProbe.connect({ timeout: 3000 });
      return [first.value, second.value, second.objects];
    }).catch((e) => e.message);
    await page.close();
    check("connect twice: one plug-in instance", same(got, ["npapi", "npapi", 1]), show(got));
  }

  // Method rejections through the extension, and a call that never settles.
  const methodCases = [
    { name: "a declined KeyInit is USER_DECLINED", scenario: { methods: { KeyInit: { reject: {
      code: "USER_DECLINED", message: "The user closed the window" } } } }, call: ["KeyInit", [null]],
      code: "USER_DECLINED" },
    // Every code of the extension reaches the page unchanged, whatever the text.
    ...["HOST_MISSING", "HOST_FAILED", "PLUGIN_MISSING", "VERSION_MISMATCH", "ORIGIN_REFUSED", "USER_DECLINED",
        "TIMEOUT", "SCRIPT_ERROR", "BAD_REQUEST", "TOO_LARGE", "PIN_WINDOW_REQUIRED"].map((code) => ({
      name: `a call rejected with ${code} is ${code}`, scenario: { methods: { GetUsbkeySN: { reject: {
        code, message: "Native host has exited." } } } }, call: ["GetUsbkeySN", []], code })),
    { name: "a call rejected without a code is SCRIPT_ERROR", scenario: { methods: { GetCertDN: { reject: {
      message: "Error: invoke failed" } } } }, call: ["GetCertDN", []], code: "SCRIPT_ERROR" },
    { name: "a call that never answers is TIMEOUT after callTimeout", scenario: { methods: { VeryfyUserPin: "never" } },
      call: ["VeryfyUserPin", ["123456"]], options: { timeout: 3000, callTimeout: 300 }, code: "TIMEOUT" },
  ];
  for (const c of methodCases) {
    const page = await fresh(browser, `${base}/test/pages/blank.html${query({ extension: c.scenario })}`);
    const got = await evaluate(page, (calls, o) => window.QRBProbe.calls(calls, o), [c.call], c.options || { timeout: 3000 })
      .catch((e) => ({ results: [{ hung: e.message }] }));
    await page.close();
    const r = got.results[0];
    check(`call: ${c.name}`, r.error && r.error.name === "QRBankUKeyError" && r.error.code === c.code, show(r));
  }

  // The PIN windows where none exists: through the NPAPI plug-in, and an
  // extension without them, PIN_WINDOW_UNAVAILABLE, nothing asked of the key.
  for (const [where, params] of [["the plug-in", { plugin: "present" }], ["an extension without PIN windows", { extension: { key: "present" } }]]) {
    const page = await fresh(browser, `${base}/test/pages/blank.html${query(params)}`);
    const got = await evaluate(page, (calls, o) => window.QRBProbe.calls(calls, o),
                               [["verifyPinInWindow", []], ["changePinInWindow", []]], { timeout: 3000 })
      .catch((e) => ({ results: [{ hung: e.message }] }));
    await page.close();
    const codes = got.results.map((r) => r.error && r.error.name === "QRBankUKeyError" ? r.error.code : show(r));
    const asked = (got.pluginCalls || []).filter((c) => /Pin/.test(show(c)));
    check(`through ${where}: verifyPinInWindow and changePinInWindow reject PIN_WINDOW_UNAVAILABLE, the key not asked`,
          same(codes, ["PIN_WINDOW_UNAVAILABLE", "PIN_WINDOW_UNAVAILABLE"]) && asked.length === 0, show({ codes, asked }));
  }

  // status(): channel, versions and key, on the connection and for a support page.
  const statusCases = [
    { page: { extension: { key: "absent" } }, via: true, want: { channel: "extension", protocol: "1.0",
      extension: HELLO.extension, host: HELLO.host, plugin: HELLO.plugin, key: "absent", keyState: 2 } },
    { page: { plugin: "present" }, via: true, want: { channel: "npapi", protocol: null, extension: null, host: null,
      plugin: "1,0,0,1", key: "present", keyState: 3 } },
    { page: { extension: { key: "several" } }, via: false, want: { channel: "extension", protocol: "1.0",
      extension: HELLO.extension, host: HELLO.host, plugin: HELLO.plugin, key: "several", keyState: 4, code: null } },
    { page: { extension: { hello: { value: { plugin: null, pluginLoaded: false } } } }, via: false,
      want: { channel: null, code: "PLUGIN_MISSING", extension: HELLO.extension, host: HELLO.host, plugin: null } },
    { page: {}, via: false, options: { timeout: 300 }, want: { channel: null, code: "EXTENSION_MISSING" } },
    // The key's PIN state and a missing middleware, through an extension that reports them.
    ...["ok", "countLow", "finalTry", "locked"].map((pin) => ({ page: { extension: { keyStatus: { pin } } }, via: true,
      want: { channel: "extension", code: null, key: "present", keyState: 3, pin } })),
    { page: { extension: { key: "absent" } }, via: false, want: { code: null, key: "absent", keyState: 2, pin: null } },
    { page: { extension: { keyStatus: { module: "missing" } } }, via: true,
      want: { channel: "extension", code: "MIDDLEWARE_MISSING", key: "unknown", keyState: 2, pin: null } },
    { page: { extension: { keyStatus: { module: "missing" } } }, via: false,
      want: { channel: "extension", code: "MIDDLEWARE_MISSING", key: "unknown", keyState: 2, pin: null } },
    { page: { extension: { keyStatus: "missing" } }, via: true,
      want: { channel: "extension", code: null, key: "present", keyState: 3, pin: null } },
    { page: { plugin: "present" }, via: false, want: { channel: "npapi", code: null, key: "present", pin: null } },
    { page: { extension: { methods: { GetUsbkeyState: { reject: { code: "HOST_FAILED" } },
                                      keyStatus: { reject: { code: "HOST_FAILED" } } } } }, via: false,
      want: { channel: "extension", code: "HOST_FAILED", protocol: "1.0", extension: HELLO.extension,
              host: HELLO.host, plugin: HELLO.plugin, key: null } },
  ];
  for (const c of statusCases) {
    const page = await fresh(browser, `${base}/test/pages/blank.html${query(c.page)}`);
    const got = await evaluate(page, (o, via) => window.QRBProbe.status(o, via), c.options || { timeout: 3000 }, c.via)
      .catch((e) => ({ hung: e.message }));
    await page.close();
    const wrong = Object.keys(c.want).filter((k) => !same(got[k], c.want[k]));
    check(`status${c.via ? " of the connection" : ""}: ${show(c.want)}`, wrong.length === 0, show(got));
  }
}

// ---- 2. the demo page's states
// `context`: { browser, consent, zone } where consent(browser, answer) answers
// the extension's consent window (real runs only) and zone is the one the
// key's answers are in.
async function demoState(context, url, state, texts, shots, label) {
  const page = await fresh(context.browser, url);
  const problems = [];
  try {
    await page.waitForFunction(() => document.body.dataset.state !== "connecting", { timeout: 20000 });
    const seen = await page.evaluate(() => ({
      state: document.body.dataset.state,
      advice: document.getElementById("advice").dataset.advice,
      zh: document.getElementById("advice-zh").textContent,
      en: document.getElementById("advice-en").textContent,
      channel: document.getElementById("channel").textContent.trim(),
      text: document.body.innerText,
    }));
    if (seen.state !== state.state) problems.push(`state ${seen.state}`);
    if (seen.advice !== state.advice) problems.push(`advice ${seen.advice}`);
    const expected = texts[state.advice] || {};
    if (seen.zh !== expected.zh || seen.en !== expected.en) problems.push(`advice text ${show([seen.zh, seen.en])}`);
    for (const words of state.words || []) if (!seen.text.includes(words)) problems.push(`no "${words}" on the page`);
    if (state.after) await state.after(page, problems, context);
    fs.mkdirSync(shots, { recursive: true });
    await page.screenshot({ path: path.join(shots, `${label}.png`), fullPage: true });
  } catch (e) {
    problems.push(e.message.split("\n")[0]);
  } finally {
    await page.close().catch(() => {});
  }
  return problems;
}

async function runBrowser(kind, base, port, otherPort) {
  const started = Date.now();
  const shots = path.join(build, "lib-test", kind);
  fs.rmSync(shots, { recursive: true, force: true });
  console.log(`# ${kind}`);
  const standin = await launch(kind);
  let texts;
  try {
    if (parts.has("library")) await libraryCases(standin.browser, base);
    const probe = await fresh(standin.browser, `${base}/`);
    texts = await probe.evaluate(async () => (await import("/texts.js")).ADVICE);
    await probe.close();
    for (const state of STATES) {
      if (!state.standin || !parts.has("standin")) continue;
      const problems = await demoState({ browser: standin.browser, consent: null, zone: "UTC" },
                                       `${base}/${query(state.standin)}`,
                                       state, texts, shots, `standin-${state.name}`);
      check(`demo page, stand-in: ${state.name}`, problems.length === 0, problems.join("; "));
    }
  } finally {
    await standin.close();
  }
  // The same states through the real extension, native host and virtual key.
  const support = realSupport(kind, build, root, `http://127.0.0.1:${port}`);
  for (const state of STATES) {
    if (!state.real || !parts.has("real")) continue;
    const why = support.missing(state.real);
    if (why) {
      skip(`demo page, real extension: ${state.name}`, why);
      continue;
    }
    const setup = support.prepare(state.real);
    const real = await launch(kind, setup, setup.env);
    try {
      // The demo page decides soon after it loaded: it is opened once the extension serves the origin.
      const blank = `http://127.0.0.1:${port}/test/pages/blank.html`;
      const unserved = setup.extension ? await untilServed(real.browser, blank).then(() => null, (e) => e.message) : null;
      const problems = unserved ? [unserved]
        : await demoState({ browser: real.browser, consent: support.consent, zone: setup.env.TZ },
                          `http://127.0.0.1:${state.real.otherPort ? otherPort : port}/`, state, texts,
                          shots, `real-${state.name}`);
      check(`demo page, real ${state.real.extension ? "extension" : "browser"}: ${state.name}`,
            problems.length === 0, problems.join("; "));
    } finally {
      await real.close();
      setup.cleanup();
    }
  }
  support.cleanup();
  const seconds = (Date.now() - started) / 1000;
  console.log(`# ${kind}: ${seconds.toFixed(1)} s`);
  return seconds;
}

// The plain-script build the build made (the file a bank's page would load).
const globalScript = path.join(build, "bridge/lib/qrbank-ukey.global.js");
if (!fs.existsSync(globalScript)) {
  console.error(`${globalScript} is missing: build first`);
  process.exit(1);
}
const server = createServer({ routes: [["/test/", here]], html: withStandins, globalScript });
const port = await listen(server, Number(process.env.QRB_LIB_TEST_PORT || 0));
const base = `http://127.0.0.1:${port}`;
// The same pages from a port the extension made for `base` does not serve.
const other = createServer({ routes: [["/test/", here]], html: withStandins, globalScript });
const otherPort = await listen(other, 0);
const times = {};
try {
  for (const kind of Object.keys(BROWSERS)) {
    if (wanted.length && !wanted.includes(kind)) continue;
    try {
      times[kind] = await runBrowser(kind, base, port, otherPort);
    } catch (e) {
      check(`${kind}: the run ended early`, false, e.stack);
    }
  }
} finally {
  server.close();
  other.close();
}
console.log(`times: ${Object.entries(times).map(([k, s]) => `${k} ${s.toFixed(1)} s`).join(", ")}`);
console.log(`${results.passed} passed, ${results.failed} failed, ${results.skipped} skipped`);
process.exit(results.failed ? 1 : 0);

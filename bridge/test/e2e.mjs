// The extension and the native messaging host end to end in one headless
// browser, Debian's Chromium or Firefox ESR:
// - a served page calls the twelve methods through the extension against the
//   virtual key, present and absent, and must get what the page runner gets
//   through NPAPI;
// - KeyInit, Uninst, and a PIN try after three wrong ones in a row run only
//   after the user confirms in the extension's window, which page script
//   cannot reach;
// - only the configured origin's top frames are served, every other page is
//   told ORIGIN_REFUSED;
// - the message path: answers only on the private channel, a size limit,
//   deadlines, and each failure of the native connection as its code (with a
//   stand-in host for the failures the real one does not produce).
//
//   node e2e.mjs chromium|firefox BUILD_DIR
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import https from "node:https";
import os from "node:os";
import path from "node:path";
import { launchBrowser, extensionPage } from "./browsers.mjs";
import { answerConsent } from "./harness.mjs";
import { untilServed } from "./served.mjs";

const kind = process.argv[2];
const build = path.resolve(process.argv[3] || "../../build");
const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../..");
if (kind !== "chromium" && kind !== "firefox") {
  console.error("usage: node e2e.mjs chromium|firefox BUILD_DIR");
  process.exit(2);
}
const work = fs.mkdtempSync(path.join(os.tmpdir(), `qrb-e2e-${kind}-`));
const started = Date.now();

let failures = 0;
function check(what, ok, detail = "") {
  const at = ((Date.now() - started) / 1000).toFixed(1);
  console.log(`${ok ? "ok" : "FAIL"}: [${kind} ${at}s] ${what}${ok || !detail ? "" : "\n  " + detail}`);
  if (!ok) failures++;
}
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// ---- the pages ----------------------------------------------------------
const bankPage = "<!doctype html><title>bank</title><p>bank page</p>";
// Records, from the page's first script on, every message event that carried
// a port: none may, the extension's channel is taken before page script sees it.
const spyPage = `<!doctype html><head><script>
  window.portsSeen = 0;
  addEventListener("message", (e) => { if (e.ports && e.ports.length) window.portsSeen++; }, true);
</script></head><p>bank page</p>`;
function route(req, res) {
  const url = new URL(req.url, "http://x");
  const html = (body, headers = {}) => { res.writeHead(200, { "content-type": "text/html", ...headers }); res.end(body); };
  if (url.pathname === "/spy") return html(spyPage);
  if (url.pathname === "/sandboxed") return html(bankPage, { "content-security-policy": "sandbox allow-scripts" });
  if (url.pathname === "/embed") return html(`<!doctype html><iframe src="${url.searchParams.get("src")}"></iframe>`);
  return html(bankPage);
}
function listen(server) {
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port)));
}
execFileSync("openssl", ["req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-days", "2",
                         "-keyout", path.join(work, "tls.key"), "-out", path.join(work, "tls.crt")], { stdio: "ignore" });
const servers = [http.createServer(route), http.createServer(route),
                 https.createServer({ key: fs.readFileSync(path.join(work, "tls.key")),
                                      cert: fs.readFileSync(path.join(work, "tls.crt")) }, route)];
const [port, otherPort, securePort] = await Promise.all(servers.map(listen));
const origin = `http://127.0.0.1:${port}`;

// ---- the extension, made for this run's origin, and the hosts -----------
function makeExtension(name, options = {}) {
  const out = path.join(work, name);
  const defs = Object.entries(options).map(([k, v]) => `-D${k}=${v}`);
  execFileSync("cmake", [`-DOUT=${out}`, `-DORIGINS=${origin}`, "-DDEVELOPMENT=ON", ...defs,
                         "-P", path.join(root, "bridge/extension/make-extension.cmake")]);
  return out;
}
// Declines follow one another here: no quiet while after one (tested in guard.mjs).
const extension = makeExtension("extension", { CONSENT_QUIET_MS: 1 });
// The host under test: the Windows host under Wine (this build's manifests),
// or the one whose manifests QRB_E2E_HOST_MANIFESTS names (chromium/ and
// firefox/ in it: the Linux host, tests/native/CMakeLists.txt).
const otherHost = process.env.QRB_E2E_HOST_MANIFESTS;
const hostManifest = otherHost ? path.join(otherHost, `${kind}/com.qrbank.ukey.json`)
                               : path.join(build, `bridge/linux/${kind}/com.qrbank.ukey.json`);
const standinMode = path.join(work, "standin-mode");
const standinLauncher = path.join(work, "standin-host");
const standinPid = path.join(work, "standin-pid");
const standinCalls = path.join(work, "standin-calls");
fs.writeFileSync(standinLauncher, `#!/bin/sh\necho $$ > "${standinPid}"\n` +
                 `exec node "${path.join(root, "bridge/test/standin-host.mjs")}" "$(cat "${standinMode}")" "${standinCalls}"\n`,
                 { mode: 0o755 });
const standinManifest = path.join(work, "standin.json");
fs.writeFileSync(standinManifest, JSON.stringify({ ...JSON.parse(fs.readFileSync(hostManifest, "utf8")),
                                                  path: standinLauncher }));

const fixtures = path.join(build, "bin/fixtures");
const keyPresent = path.join(fixtures, "demo.key");
const keyAbsent = path.join(work, "absent.key");
fs.writeFileSync(keyAbsent, "slots 1\n");

// ---- helpers in the page ------------------------------------------------
async function openPage(browser, url) {
  const tab = await browser.newPage();
  await tab.goto(url);
  return tab;
}
// How one call settled: { value } or { code, name, detail }. `args` is an
// array, or the page-side source of one (for what JSON cannot carry).
function outcomeIn(target, method, args) {
  return target.evaluate(async (m, given) => {
    const a = typeof given === "string" ? (0, eval)(given) : given;
    if (!window.QRBankUKey) return { absent: true };
    try { return { value: await window.QRBankUKey[m](...a) }; } catch (e) {
      return { name: e.name, code: e.code, detail: e.detail || null, isError: e instanceof Error };
    }
  }, method, args);
}
// Confirms every consent window while `run` runs; resolves to its result
// and the operations asked, in order.
async function confirmingAll(browser, run) {
  const asked = [];
  let done = false;
  const answerer = (async () => {
    while (!done) {
      const asking = await answerConsent(browser, "confirm", 300);
      if (!asking.missing) asked.push(asking.operation);
    }
  })();
  try { return { result: await run(), asked }; } finally { done = true; await answerer; }
}

// ---- 1. the twelve methods against NPAPI --------------------------------
// The calls of the test page, in page format (the page runner reads the same).
const calls = [
  'GetCtrlVersion()', 'GetUsbkeyState()', 'GetUsbkeySN()', 'GetCertDN()', 'GetCertSn()',
  'GetCertSnNew("SM2Sign")', 'GetCertSnNew("SM2Enc")', 'GetCertSnNew("RSA2048")',
  'GetCertSnNew("RSA1024")', 'GetCertSnNew("rsa2048")', 'GetCertBeginDate()', 'GetCertEndDate()',
  'VeryfyUserPin("123456")', 'VeryfyUserPin("000000")', 'ChangeUserPin("123456", "654321")',
  'VeryfyUserPin("654321")', 'ChangeUserPin("654321", "123456")', 'Uninst()',
  'GetUsbkeyState(1)', 'KeyInit(735904)', 'GetCertSnNew()', 'GetCertDN(1, 2, 3)', 'GetCtrlVersion(true)',
  'KeyInit(null)', 'VeryfyUserPin("735904")', 'GetCertSn()', 'GetCertDN()',
];
function npapiAnswers(keyFile) {
  const file = path.join(work, "calls.page");
  fs.writeFileSync(file, calls.join("\n") + "\n");
  const out = execFileSync("bash", [path.join(root, "scripts/wine-run"), path.join(build, "bin/pagerunner.exe"),
                                    "--key", keyFile, file], { encoding: "utf8" });
  return out.split("\n").filter((l) => l.trim()).map((l) => l.replace(/^\S+\(.*?\)\s+/, "").trim());
}
function describe(result) {
  if (result.code !== undefined) return result.code === "SCRIPT_ERROR" ? "script error" : `rejected ${result.code}`;
  const v = result.value;
  if (typeof v === "boolean") return `bool ${v}`;
  if (typeof v === "number") return `int ${v}`;
  return `string(${Buffer.byteLength(v, "utf8")}) "${v}"`;
}
async function twelveMethods(browser) {
  const tab = await openPage(browser, `${origin}/`);
  const { result, asked } = await confirmingAll(browser, () => tab.evaluate(async (lines) => {
    const results = [];
    for (const line of lines) {
      const [, method, inside] = line.match(/^(\w+)\((.*)\)$/);
      const args = inside ? JSON.parse(`[${inside}]`) : [];
      try { results.push({ value: await window.QRBankUKey[method](...args) }); } catch (e) { results.push({ code: e.code }); }
    }
    return results;
  }, calls));
  await tab.close();
  return { seen: result.map(describe), asked };
}

async function section(name, options, run) {
  const t0 = Date.now();
  const b = await launchBrowser(kind, options);
  try {
    await untilServed(b.browser, `${origin}/`);   // a page opened at once may precede the content scripts
    await run(b.browser, b);
  } catch (e) { check(`${name}: ran to its end`, false, e.stack); } finally { await b.close(); }
  console.log(`  ${name}: ${Date.now() - t0} ms`);
}

try {
  for (const [name, keyFile] of [["key present", keyPresent], ["key absent", keyAbsent]]) {
    const expected = npapiAnswers(keyFile);
    await section(name, { extension, hostManifest, env: { QRB_VKEY_FILE: keyFile } }, async (browser) => {
      const { seen, asked } = await twelveMethods(browser);
      // Wine's subject text quotes values with an inner space, which
      // Windows, and the Linux host, do not.
      if (otherHost) expected.forEach((e, i) => {
        const m = e.match(/^string\(\d+\) "(.*)"$/s);
        if (!m) return;
        const text = m[1].replace(/="([^ ",+=<>#;\n][^",+=<>#;\n]* [^",+=<>#;\n]*[^ ",+=<>#;\n])"/g, "=$1");
        expected[i] = `string(${Buffer.byteLength(text, "utf8")}) "${text}"`;
      });
      const differences = calls.map((line, i) => seen[i] === expected[i] ? null :
          `${line}: extension ${seen[i]}, NPAPI ${expected[i]}`).filter(Boolean);
      check(`${name}: the twelve methods through the extension answer as through NPAPI`,
            differences.length === 0 && seen.length === calls.length, differences.join("\n  "));
      // With a key, the PIN change right after a wrong PIN asks too: the key's
      // flags then report a low count of tries.
      const wanted = keyFile === keyPresent ? ["ChangeUserPin", "Uninst", "KeyInit"] : ["Uninst", "KeyInit"];
      check(`${name}: the user was asked for ${wanted.join(", ")} only, not for calls the method table refuses`,
            same(asked, wanted), JSON.stringify(asked));
    });
  }

  // ---- 2. consent, origins, message path, against the real host ---------
  await section("consent, origins and message path", { extension, hostManifest, env: { QRB_VKEY_FILE: keyPresent } },
                async (browser) => {
    const tab = await openPage(browser, `${origin}/spy`);
    const serial = (await outcomeIn(tab, "GetCertSn", [])).value;

    // KeyInit and Uninst: declined or closed, nothing reaches the key.
    for (const [method, args, how] of [["KeyInit", [null], "decline"], ["Uninst", [], "decline"],
                                       ["KeyInit", [""], "close"]]) {
      const call = outcomeIn(tab, method, args);
      const asked = await answerConsent(browser, how);
      const got = await call;
      check(`${method} ${how}d in the consent window rejects USER_DECLINED`,
            got.code === "USER_DECLINED" && got.name === "QRBankUKeyError" && got.isError, JSON.stringify(got));
      check(`the consent window for ${method} names the page's origin and the operation`,
            asked.operation === method && asked.origin === origin && asked.text.includes(origin), JSON.stringify(asked));
    }
    check("after the declined KeyInit calls the key's certificates are still there",
          same(await outcomeIn(tab, "GetCertSn", []), { value: serial }) && serial.length > 0, serial);

    // Page script cannot reach the consent window nor answer for it.
    const pending = outcomeIn(tab, "KeyInit", [null]);
    const win = await extensionPage(browser, "consent.html");
    const consentUrl = await win.evaluate(() => location.href);
    const reach = await tab.evaluate(async (url) => {
      const out = {};
      out.runtime = typeof chrome !== "undefined" && !!(chrome.runtime && chrome.runtime.sendMessage);
      try { await fetch(url); out.fetched = true; } catch (e) { out.fetched = false; }
      out.frames = window.frames.length;
      out.settled = await Promise.race([window.QRBankUKey.GetCtrlVersion().then(() => "other calls answer"),
                                        new Promise((r) => setTimeout(() => r("timeout"), 3000))]);
      return out;
    }, consentUrl);
    check("page script has no extension messaging, cannot load the consent page, has no handle on it",
          same(reach, { runtime: false, fetched: false, frames: 0, settled: "other calls answer" }), JSON.stringify(reach));
    await sleep(300);
    check("the KeyInit waiting for the user has not settled on its own",
          await Promise.race([pending.then(() => "settled"), sleep(100).then(() => "waiting")]) === "waiting");
    await answerConsent(browser, "decline");
    await pending;

    // Refused before any window: the method table's rules.
    let windows = 0;
    for (const [method, args] of [["KeyInit", []], ["KeyInit", [735904]], ["KeyInit", [null, null]],
                                  ["Uninst", [null]], ["VeryfyUserPin", [123456]], ["KeyInit", [{}]],
                                  ["KeyInit", "[undefined]"], ["VeryfyUserPin", "[() => 1]"]]) {
      const got = await outcomeIn(tab, method, args);
      const opened = await extensionPage(browser, "consent.html", { timeout: 300 }).then(() => true, () => false);
      if (opened) windows++;
      check(`${method}(${typeof args === "string" ? args.slice(1, -1) : JSON.stringify(args).slice(1, -1)}) is refused as SCRIPT_ERROR before any window`,
            got.code === "SCRIPT_ERROR" && !opened, JSON.stringify(got));
    }

    // PIN tries: three wrong ones in a row, then the user must confirm.
    const verify = (pin) => outcomeIn(tab, "VeryfyUserPin", [pin]);
    const nowindow = () => extensionPage(browser, "consent.html", { timeout: 300 }).then(() => false, () => true);
    check("a right PIN starts the count", same(await verify("123456"), { value: true }));
    // The key's own flags decide first: after one wrong PIN the key reports
    // a low count of tries, and every further try needs the user.
    check("a wrong PIN on a key with all its tries answers false without a window",
          same(await verify("000000"), { value: false }) && await nowindow());
    const spent = [];
    for (let i = 0; i < 2; i++) {
      const call = verify("000000");
      const asked = await answerConsent(browser, "confirm");
      spent.push({ low: asked.text && asked.text.includes("few tries are left"), answer: await call });
    }
    check("two more wrong PINs each ask first, saying few tries are left; confirmed, each answers false",
          same(spent, Array(2).fill({ low: true, answer: { value: false } })), JSON.stringify(spent));
    if (kind === "chromium") {
      // The count outlives the service worker (Chromium stops an idle one).
      const worker = await browser.waitForTarget((t) => t.type() === "service_worker");
      await (await worker.worker()).close();
    }
    let call = verify("000000");
    let asked = await answerConsent(browser, "decline");
    check("the fourth try asks the user, names the page, the operation and the extension's count (kept in storage); " +
          "declined it rejects USER_DECLINED",
          asked.operation === "VeryfyUserPin" && asked.origin === origin && asked.text.includes("wrong 3 times in a row") &&
          (await call).code === "USER_DECLINED", JSON.stringify(asked));
    call = verify("000000");
    await answerConsent(browser, "confirm");
    check("confirmed, the wrong PIN reaches the key and answers false", same(await call, { value: false }));
    call = outcomeIn(tab, "ChangeUserPin", ["123456", "123456"]);
    await answerConsent(browser, "confirm");
    check("ChangeUserPin after wrong PINs also asks, then runs", same(await call, { value: true }));
    check("a right PIN resets the count: the next try needs no window", same(await verify("123456"), { value: true }) && await nowindow());

    // Answers only on the private channel.
    check("no page listener ever saw the extension's channel", await tab.evaluate(() => window.portsSeen) === 0);
    const forged = await tab.evaluate(async () => {
      const call = window.QRBankUKey.VeryfyUserPin("000000");
      for (let id = 0; id < 100; id++) {
        window.postMessage({ qrbankUkeyAnswer: { pageId: id, value: true } }, "*");
        window.postMessage({ pageId: id, value: true }, "*");
      }
      const fake = new MessageChannel();
      window.postMessage({ qrbankUkeyChannel: { timeoutMs: 1 } }, "*", [fake.port2]);
      for (let id = 0; id < 100; id++) fake.port1.postMessage({ pageId: id, value: true });
      return await call;
    });
    check("forged answers on the window do not settle a call", forged === false, String(forged));
    const reset = verify("123456");   // after that wrong PIN the key's flags ask first
    await answerConsent(browser, "confirm");
    check("the right PIN, confirmed, resets the key's count", same(await reset, { value: true }));

    // The size limit, in the service worker, before the host.
    const big = await outcomeIn(tab, "VeryfyUserPin", ["1".repeat(70 * 1024)]);
    const huge = await outcomeIn(tab, "GetCertDN", "Array.from({ length: 10000 }, () => 'x'.repeat(1000))");
    const after = await outcomeIn(tab, "GetUsbkeySN", []);
    check("a call over 64 KiB rejects TOO_LARGE, a 10 MB one too, and the host still answers",
          big.code === "TOO_LARGE" && huge.code === "TOO_LARGE" && typeof after.value === "string" && after.value.length > 0,
          JSON.stringify([big.code, huge.code, after]));
    const unknown = await tab.evaluate(() => Object.keys(window.QRBankUKey).sort().join(","));
    check("QRBankUKey offers hello, keyStatus, the twelve methods, the two PIN windows and add/removeEventListener only, frozen",
          unknown === "ChangeUserPin,GetCertBeginDate,GetCertDN,GetCertEndDate,GetCertSn,GetCertSnNew,GetCtrlVersion," +
                      "GetUsbkeySN,GetUsbkeyState,KeyInit,Uninst,VeryfyUserPin,addEventListener,changePinInWindow,hello,keyStatus," +
                      "removeEventListener,verifyPinInWindow" &&
          await tab.evaluate(() => Object.isFrozen(window.QRBankUKey) &&
                                   !Object.getOwnPropertyDescriptor(window, "QRBankUKey").writable), unknown);
    await tab.close();

    // Refused pages: each case in a real page or frame of this browser.
    const localhost = `http://localhost:${port}`;
    const probe = (target) => target.evaluate(async () => {
      if (!window.QRBankUKey) return "no QRBankUKey";
      try { await window.QRBankUKey.GetUsbkeySN(); return "served"; } catch (e) { return e.code; }
    });
    const inFrame = async (url) => {
      const top = await openPage(browser, url);
      const frame = top.frames().find((f) => f !== top.mainFrame());
      await frame.waitForFunction(() => document.readyState !== "loading");
      const got = await probe(frame);
      await top.close();
      return got;
    };
    const inPopup = async (openerUrl, url) => {
      const opener = await openPage(browser, openerUrl);
      const popupTarget = browser.waitForTarget((t) => t.url() === url, { timeout: 10000 });
      await opener.evaluate((u) => { window.open(u, "_blank"); }, url);
      const popup = await (await popupTarget).page();
      await popup.waitForFunction(() => document.readyState !== "loading");
      const got = await probe(popup);
      await popup.close();
      await opener.close();
      return got;
    };
    const inTop = async (url) => { const t = await openPage(browser, url); const got = await probe(t); await t.close(); return got; };
    const table = [
      ["the configured origin, top frame", () => inTop(`${origin}/`), "served"],
      ["another port of the same host", () => inTop(`http://127.0.0.1:${otherPort}/`), "ORIGIN_REFUSED"],
      ["another scheme (https) of the same host", () => inTop(`https://127.0.0.1:${securePort}/`), "ORIGIN_REFUSED"],
      ["another host", () => inTop(`${localhost}/`), "no QRBankUKey"],
      ["the origin in a frame of another origin's page", () => inFrame(`${localhost}/embed?src=${origin}/`), "ORIGIN_REFUSED"],
      ["the origin in a frame of its own page", () => inFrame(`${origin}/embed?src=${origin}/`), "ORIGIN_REFUSED"],
      ["a sandboxed document of the origin", () => inTop(`${origin}/sandboxed`), "ORIGIN_REFUSED"],
      ["a popup opened by another origin", () => inPopup(`${localhost}/`, `${origin}/?popup`), "ORIGIN_REFUSED"],
      ["a popup opened by the origin itself", () => inPopup(`${origin}/`, `${origin}/?popup`), "served"],
    ];
    for (const [what, run, expected] of table) {
      const got = await run().catch((e) => `error ${e.message}`);
      check(`origin table: ${what}: ${expected}`, got === expected, `got ${got}`);
    }
  });

  // ---- a consent window nobody answers: declined at its deadline --------
  const shortConsent = makeExtension("extension-short-consent", { CONSENT_TIMEOUT_MS: 1500, CONSENT_QUIET_MS: 1 });
  await section("consent left unanswered", { extension: shortConsent, hostManifest, env: { QRB_VKEY_FILE: keyPresent } },
                async (browser) => {
    const tab = await openPage(browser, `${origin}/`);
    const serial = (await outcomeIn(tab, "GetCertSn", [])).value;
    const t0 = Date.now();
    const call = outcomeIn(tab, "KeyInit", [null]);
    const asked = await extensionPage(browser, "consent.html").then(() => true, () => false);
    const got = await call;
    const waited = Date.now() - t0;
    check("a consent window left alone: KeyInit rejects USER_DECLINED at the deadline and the key keeps its certificates",
          asked && got.code === "USER_DECLINED" && waited >= 1400 &&
          same(await outcomeIn(tab, "GetCertSn", []), { value: serial }) && serial.length > 0,
          `${JSON.stringify(got)} after ${waited} ms, asked ${asked}, serial ${serial}`);
    await tab.close();
  });

  // ---- 3. the native connection's failures, with the stand-in host ------
  const shortTimeouts = makeExtension("extension-short", { CALL_TIMEOUT_MS: 1500 });
  await section("native connection failures", { extension: shortTimeouts, hostManifest: standinManifest },
                async (browser, launched) => {
    const tab = await openPage(browser, `${origin}/`);
    const mode = (m) => fs.writeFileSync(standinMode, m);
    const endHost = () => process.kill(Number(fs.readFileSync(standinPid, "utf8")), "SIGKILL");
    // The method calls stand-in hosts received so far, and a bounded wait until they received more.
    const received = () => fs.existsSync(standinCalls) ?
      fs.readFileSync(standinCalls, "utf8").split("\n").filter((m) => m && m !== "hello").length : 0;
    const untilReceived = async (count, timeout = 20000) => {
      for (const deadline = Date.now() + timeout; received() < count && Date.now() < deadline;) await sleep(20);
    };
    const hello = () => outcomeIn(tab, "hello", []);
    const sn = () => outcomeIn(tab, "GetUsbkeySN", []);
    const mismatch = (got, update, hostProtocol) => got.code === "VERSION_MISMATCH" && got.detail &&
        got.detail.update === update && got.detail.hostProtocol === hostProtocol &&
        got.detail.extensionProtocol === "1.0" && got.detail.extension === "9.2.22.117";

    // The served page's load started the stand-in host and warmed it before
    // any call of the page; that host is ended, and the manifest taken away.
    await untilReceived(1);
    check("a served page's load starts the host and asks it to warm, before any call",
          fs.existsSync(standinCalls) && fs.readFileSync(standinCalls, "utf8").split("\n").includes("warm"));
    fs.renameSync(launched.registration, `${launched.registration}.away`);
    endHost();
    for (let i = 0; i < 100 && (await sn()).code !== "HOST_MISSING"; i++) await sleep(50);
    let got = [await hello(), await sn(), await outcomeIn(tab, "KeyInit", [null])];
    check("no host manifest: hello and calls reject HOST_MISSING, KeyInit without asking the user",
          got.every((g) => g.code === "HOST_MISSING") &&
          await extensionPage(browser, "consent.html", { timeout: 300 }).then(() => false, () => true),
          JSON.stringify(got));
    fs.renameSync(`${launched.registration}.away`, launched.registration);

    mode("noplugin");
    got = [await hello(), await sn()];
    check("a host without its plug-in: hello tells it, calls reject PLUGIN_MISSING with the versions and the problem",
          got[0].value && got[0].value.pluginLoaded === false && got[0].value.plugin === null &&
          got[0].value.protocol === "1.0" && got[0].value.extension === "9.2.22.117" &&
          got[1].code === "PLUGIN_MISSING" && got[1].detail && got[1].detail.host === "9.2.22.117" &&
          got[1].detail.plugin === null && got[1].detail.problem === "npTVAPIForQRBank.dll is missing",
          JSON.stringify(got));
    mode("exit");
    got = [await sn(), await hello()];
    check("a host that ends at once: HOST_FAILED", got.every((g) => g.code === "HOST_FAILED"), JSON.stringify(got));
    mode("protocol:2.0");
    got = await sn();
    check("a host of a newer protocol major: calls reject VERSION_MISMATCH, update the extension",
          mismatch(got, "extension", "2.0") && got.detail.host === "9.2.22.117", JSON.stringify(got));
    mode("protocol:0.9");
    got = await hello();
    check("a host of an older protocol major: VERSION_MISMATCH, update the host", mismatch(got, "host", "0.9"),
          JSON.stringify(got));
    mode("legacy");
    got = await hello();
    check("a host of the first protocol (no hello): hello rejects VERSION_MISMATCH, update the host; calls still run",
          mismatch(got, "host", null) && same(await sn(), { value: "STANDIN" }), JSON.stringify(got));
    endHost();
    mode("protocol:1.7");
    await sn();   // the call the ended host leaves behind may fail; the next host is asked afresh
    got = [await hello(), await sn()];
    check("a host of a newer minor of the same major is served",
          got[0].value && got[0].value.host === "9.2.22.117" && same(got[1], { value: "STANDIN" }), JSON.stringify(got));
    endHost();
    mode("silent");
    await sn();
    const t0 = Date.now();
    got = await sn();
    check("a call the host never answers rejects TIMEOUT after the deadline",
          got.code === "TIMEOUT" && Date.now() - t0 >= 1400, `${JSON.stringify(got)} after ${Date.now() - t0} ms`);
    let before = received();
    got = tab.evaluate(() => Promise.allSettled([1, 2, 3].map(() => window.QRBankUKey.GetUsbkeySN()))
                                .then((all) => all.map((r) => r.reason && r.reason.code)));
    // The extension sends the host one request at a time; the other two wait
    // in the page's queue. Ending the host then must settle all three.
    await untilReceived(before + 1);
    endHost();
    got = await got;
    check("the host ending under calls in flight rejects each of them HOST_FAILED",
          same(got, ["HOST_FAILED", "HOST_FAILED", "HOST_FAILED"]), JSON.stringify(got));
    if (kind === "chromium") {
      // The service worker stopped under a call: the content script settles it.
      mode("silent");
      await sn();
      before = received();
      const call = sn();
      await untilReceived(before + 1);
      const worker = await browser.waitForTarget((t) => t.type() === "service_worker");
      await (await worker.worker()).close();
      const t1 = Date.now();
      got = await call;
      check("the service worker ending under a call: the call rejects HOST_FAILED at once",
            got.code === "HOST_FAILED" && Date.now() - t1 < 1000, `${JSON.stringify(got)} after ${Date.now() - t1} ms`);
    }
    mode("die-on-call");
    got = await sn();
    check("a host that ends on a call: the call rejects HOST_FAILED", got.code === "HOST_FAILED", JSON.stringify(got));

    // The real host, built without its plug-in beside it and built for
    // protocol 9.0 (test builds of the host, never packaged).
    const realCases = [
      ["qrbank-ukey-host-nodll", "the real host without its plug-in DLL: hello tells it, calls reject PLUGIN_MISSING",
       (h, c) => h.value && h.value.pluginLoaded === false && h.value.plugin === null &&
                 h.value.host === "9.2.22.117" && c.code === "PLUGIN_MISSING"],
      ["qrbank-ukey-host-proto9", "the real host of protocol 9.0: VERSION_MISMATCH, update the extension",
       (h, c) => mismatch(h, "extension", "9.0") && mismatch(c, "extension", "9.0")],
    ];
    for (const [launcher, what, ok] of realCases) {
      const file = path.join(build, "bridge", launcher);
      if (!fs.existsSync(file)) { console.log(`skipped: [${kind}] ${what} (no ${launcher} in this build)`); continue; }
      fs.writeFileSync(launched.registration, JSON.stringify({ ...JSON.parse(fs.readFileSync(hostManifest, "utf8")),
                                                               path: file }));
      got = [await hello(), await sn()];
      check(what, ok(...got), JSON.stringify(got));
    }
    await tab.close();
  });
} finally {
  for (const s of servers) s.close();
  fs.rmSync(work, { recursive: true, force: true });
}
console.log(`[${kind}] ${Date.now() - started} ms`);
console.log(failures ? `${failures} failed` : `bridge end to end in ${kind}: all passed`);
process.exit(failures ? 1 : 0);

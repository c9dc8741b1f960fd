// What the extension's browser tests share: a run's scratch folder and page
// server, an extension made for that server's origin, host manifests for
// launchers of the real host, key files, the result lines, and the page and
// consent-window helpers.
//
//   const run = await startRun("chromium", BUILD_DIR, "guard");
//   await run.section("name", { extension, hostManifest, env }, async (browser) => { ... });
//   run.finish();
import { execFileSync, execFile } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { launchBrowser, extensionPage } from "./browsers.mjs";

export const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../..");
export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// `pages`: { "/path": html } served besides a plain bank page at every other path.
export async function startRun(kind, build, name, pages = {}) {
  const work = fs.mkdtempSync(path.join(os.tmpdir(), `qrb-${name}-${kind}-`));
  const started = Date.now();
  let failures = 0;
  const bankPage = "<!doctype html><title>bank</title><p>bank page</p>";
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://x");
    res.writeHead(200, { "content-type": "text/html" });
    res.end(pages[url.pathname] ?? bankPage);
  });
  // The same pages from another port of the same host: the extension runs
  // its content scripts there and serves none of them.
  const otherServer = http.createServer(server.listeners("request")[0]);
  const listen = (s) => new Promise((resolve) => s.listen(0, "127.0.0.1", () => resolve(s.address().port)));
  const [port, otherPort] = await Promise.all([listen(server), listen(otherServer)]);
  const origin = `http://127.0.0.1:${port}`;
  const otherOrigin = `http://127.0.0.1:${otherPort}`;
  const hostManifest = path.join(build, `bridge/linux/${kind}/com.qrbank.ukey.json`);

  const run = {
    kind, build, work, origin, otherOrigin, hostManifest,
    check(what, ok, detail = "") {
      const at = ((Date.now() - started) / 1000).toFixed(1);
      console.log(`${ok ? "ok" : "FAIL"}: [${kind} ${at}s] ${what}${ok || !detail ? "" : "\n  " + detail}`);
      if (!ok) failures++;
      return ok;
    },
    // The development extension for this run's origin; options are
    // make-extension.cmake's (CALL_TIMEOUT_MS, CONSENT_TIMEOUT_MS).
    makeExtension(dir, options = {}) {
      const out = path.join(work, dir);
      const defs = Object.entries(options).map(([k, v]) => `-D${k}=${v}`);
      execFileSync("cmake", [`-DOUT=${out}`, `-DORIGINS=${origin}`, "-DDEVELOPMENT=ON", ...defs,
                             "-P", path.join(root, "bridge/extension/make-extension.cmake")]);
      return out;
    },
    keyFile(file, text) {
      const at = path.join(work, file);
      fs.writeFileSync(at, text);
      return at;
    },
    // A host manifest naming a launcher of the real host from `folder`
    // (default: the build's bin/), under this tree's Wine prefix. `starts`:
    // a file the launcher adds a line "PID MS" to each time the browser
    // starts the host (the host keeps the launcher's process id).
    realHost(file, folder = path.join(build, "bin"), { starts = null } = {}) {
      const launcher = path.join(work, `${file}.sh`);
      const note = starts ? `echo "$$ $(date +%s%3N)" >> "${starts}"\n` : "";
      fs.writeFileSync(launcher, `#!/usr/bin/env bash\n${note}export WINEPREFIX="${path.join(root, ".wineprefix")}"\n` +
                       `export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="\n` +
                       `exec wine "${path.join(folder, "qrbank_ukey_host.exe")}" "$@" 2>/dev/null\n`, { mode: 0o755 });
      const manifest = path.join(work, `${file}.json`);
      fs.writeFileSync(manifest, JSON.stringify({ ...JSON.parse(fs.readFileSync(hostManifest, "utf8")), path: launcher }));
      return manifest;
    },
    // scripts/vkey for the one host process whose key has `serial`: its
    // exit code and output ({ code: 3 } while no process has it yet).
    async vkeyOf(serial, args) {
      const status = await vkey(build, ["status"]);
      let pid = null;
      let current = null;
      for (const line of status.stdout.split("\n")) {
        const p = line.match(/^process (\d+): /);
        if (p) current = p[1];
        if (current && line.includes(`serial "${serial}"`)) pid = current;
      }
      if (!pid) return { code: 3, stdout: status.stdout };
      return vkey(build, ["--pid", pid, ...args]);
    },
    async section(title, options, body) {
      const t0 = Date.now();
      const b = await launchBrowser(kind, options);
      try { await body(b.browser, b); } catch (e) { run.check(`${title}: ran to its end`, false, e.stack); } finally {
        await b.close();
      }
      console.log(`  ${title}: ${Date.now() - t0} ms`);
    },
    finish() {
      server.close();
      otherServer.close();
      fs.rmSync(work, { recursive: true, force: true });
      console.log(`[${kind}] ${Date.now() - started} ms`);
      console.log(failures ? `${failures} failed` : `${name} in ${kind}: all passed`);
      process.exit(failures ? 1 : 0);
    },
  };
  return run;
}

function vkey(build, args) {
  return new Promise((resolve) => {
    execFile("bash", [path.join(root, "scripts/vkey"), ...args], { env: { ...process.env, QRB_BUILD_DIR: build } },
             (error, stdout, stderr) => resolve({ code: error ? error.code ?? 1 : 0, stdout, stderr }));
  });
}

export async function openPage(browser, url) {
  const tab = await browser.newPage();
  await tab.goto(url);
  await tab.waitForFunction(() => !!window.QRBankUKey, { timeout: 15000 });
  return tab;
}

// How one call settled in the page: { value } or { code }.
export function outcomeIn(target, method, args = []) {
  return target.evaluate(async (m, a) => {
    try { return { value: await window.QRBankUKey[m](...a) }; } catch (e) { return { code: e.code }; }
  }, method, args);
}

// The consent window, answered "confirm", "decline" or "close": the
// question it showed ({ operation, origin, text, url }), or { missing }
// when none came within `timeout`.
const answered = new Set();
export async function answerConsent(browser, how, timeout = 15000) {
  const win = await extensionPage(browser, "consent.html", { timeout, skip: answered }).catch(() => null);
  if (!win) return { missing: true };
  answered.add(win);
  await win.waitForSelector("body[data-ready]");
  const asked = await win.evaluate(() => ({ operation: document.body.dataset.operation,
                                            origin: document.getElementById("origin").textContent,
                                            text: document.body.innerText, url: location.href }));
  if (how === "close") await win.close();
  else if (how) await clickWhenTaken(win, how === "confirm" ? "#confirm" : "#decline");
  return asked;
}

// A button of the consent window takes clicks only once the window has
// been shown and focused for a moment: click until the window is gone.
async function clickWhenTaken(win, selector) {
  await win.bringToFront().catch(() => {});   // a window that lost the focus arms again once it has it back
  for (let i = 0; i < 60 && !win.isClosed(); i++) {
    try {
      await win.click(selector);
    } catch (e) {
      if (/no such frame|BrowsingContext does no longer exist|Target closed|detached|closed/i.test(String(e && e.message))) return;
      throw e;
    }
    await sleep(100);
  }
}

export function noConsentWindow(browser, timeout = 300) {
  return extensionPage(browser, "consent.html", { timeout, skip: answered }).then(() => false, () => true);
}

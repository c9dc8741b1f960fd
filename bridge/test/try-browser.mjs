// One command per browser for a page developer: Debian's Chromium or Firefox
// ESR with the development extension, a private profile (and HOME) that
// knows the native host, the virtual key's description in the browser's
// environment (the host it starts inherits it), and a server on 127.0.0.1
// for the page folder. Says where each part came from, then runs until
// Ctrl-C (or the browser's window is closed) and removes what it made.
//
//   node try-browser.mjs chromium|firefox [--key FILE] [--headless] [--port N]
//                        [--check] [--build DIR] [PAGE_DIR]
//
// --check: instead of waiting, checks the page end to end and exits (0 when
// every step passed): QRBankUKey.hello(), GetUsbkeyState() and GetUsbkeySN()
// in the page answer what the page runner answers through NPAPI for the same
// key file; the key pulled out with scripts/vkey (this host's process only)
// turns the state to the one without it, plugged back in, it returns.
import { execFile } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { executables, launchBrowser } from "./browsers.mjs";
import { loadServed } from "./served.mjs";

const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../..");
const USAGE = "usage: bash scripts/try-browser chromium|firefox [--key FILE] [--headless] [--port N] " +
              "[--check] [--no-build] [PAGE_DIR]";
const STATES = { 2: "no key", 3: "one key", 4: "several keys" };

class Refusal extends Error {}   // a part is missing or wrong: said plainly, exit 1
const refuse = (text) => { throw new Refusal(text); };
const show = (p) => path.relative(root, p).startsWith("..") ? p : path.relative(root, p) || ".";

function parseArgs(argv) {
  const o = { kind: argv[0], key: null, headless: false, check: false, port: null, build: null, pageDir: null };
  if (!["chromium", "firefox"].includes(o.kind)) return null;
  for (let i = 1; i < argv.length; i++) {
    const a = argv[i];
    const value = () => (i + 1 < argv.length ? argv[++i] : null);
    if (a === "--headless") o.headless = true;
    else if (a === "--check") o.check = true;
    else if (a === "--key") { if ((o.key = value()) === null) return null; }
    else if (a === "--build") { if ((o.build = value()) === null) return null; }
    else if (a === "--port") {
      const v = value();
      if (v === null || !/^\d+$/.test(v) || Number(v) > 65535) return null;
      o.port = Number(v);
    } else if (!a.startsWith("--") && o.pageDir === null) o.pageDir = a;
    else return null;
  }
  return o;
}

function run(command, args, options = {}) {
  return new Promise((resolve) => {
    execFile(command, args, { encoding: "utf8", timeout: 60000, ...options },
             (error, stdout, stderr) => resolve({ code: error ? (error.code ?? 1) : 0, stdout, stderr }));
  });
}

// ---- the parts ------------------------------------------------------------
function devOrigins(extension) {
  const config = path.join(extension, "config.js");
  if (!fs.existsSync(config)) return null;
  const list = fs.readFileSync(config, "utf8").match(/origins:\s*Object\.freeze\(\[([^\]]*)\]\)/);
  return list ? [...list[1].matchAll(/"([^"]+)"/g)].map((m) => m[1]) : null;
}

function findParts(o) {
  const build = path.resolve(o.build || path.join(root, "build"));
  const notBuilt = (what) => refuse(`${what} is missing: run bash scripts/build first (or bash scripts/try-browser ` +
                                    "without --no-build)");
  const binary = executables[o.kind];
  if (!fs.existsSync(binary))
    refuse(`${binary} is missing: bash scripts/setup installs Debian's chromium and firefox-esr ` +
           `(QRB_${o.kind.toUpperCase()} names another binary)`);
  const devExtension = path.join(build, "bridge/extension/development");
  const origins = devOrigins(devExtension);
  if (!origins) notBuilt(`the development extension ${show(devExtension)}`);
  const hostManifest = path.join(build, `bridge/linux/${o.kind}/com.qrbank.ukey.json`);
  if (!fs.existsSync(hostManifest)) notBuilt(`the host manifest ${show(hostManifest)}`);
  const host = JSON.parse(fs.readFileSync(hostManifest, "utf8")).path;
  if (!host || !fs.existsSync(host)) notBuilt(`the native host ${host} named by ${show(hostManifest)}`);
  const launched = (fs.readFileSync(host, "utf8").match(/exec wine "([^"]+)"/) || [])[1] || null;
  if (launched && !fs.existsSync(launched)) notBuilt(`the native host ${launched}`);
  const key = path.resolve(o.key || path.join(build, "bin/fixtures/demo.key"));
  if (!fs.existsSync(key) || !fs.statSync(key).isFile())
    o.key ? refuse(`the key file ${o.key} does not exist`) : notBuilt(`the demo key ${show(key)}`);
  const demoWeb = path.join(root, "demo/web");
  const pageDir = path.resolve(o.pageDir || (fs.existsSync(path.join(demoWeb, "index.html")) ? demoWeb
                                             : path.join(root, "bridge/test/try-page")));
  if (!fs.existsSync(pageDir) || !fs.statSync(pageDir).isDirectory()) refuse(`${o.pageDir} is no folder`);
  return { build, binary, devExtension, origins, hostManifest, host, launched, key, pageDir, demoWeb };
}

// ---- the page server ------------------------------------------------------
const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
                ".mjs": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8",
                ".json": "application/json", ".svg": "image/svg+xml", ".png": "image/png",
                ".jpg": "image/jpeg", ".ico": "image/x-icon", ".txt": "text/plain; charset=utf-8" };

// The folder's files, nothing outside it; a folder's address gives its index.html.
function folderServer(base) {
  return http.createServer((req, res) => {
    let pathname;
    try { pathname = decodeURIComponent(new URL(req.url, "http://127.0.0.1").pathname); } catch { pathname = null; }
    let file = pathname && path.resolve(base, "." + path.posix.normalize("/" + pathname));
    if (file && file !== base && !file.startsWith(base + path.sep)) file = null;
    if (file && fs.existsSync(file) && fs.statSync(file).isDirectory()) file = path.join(file, "index.html");
    if (!file || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404, { "content-type": "text/plain" });
      res.end("not found");
      return;
    }
    res.writeHead(200, { "content-type": TYPES[path.extname(file)] || "application/octet-stream",
                         "cache-control": "no-store" });
    res.end(fs.readFileSync(file));
  });
}

// The demo bank page's own server where there is one (it also serves the page
// library at /lib/), for its folder or, with the library, for another one.
async function pageServer(parts) {
  const serve = path.join(parts.demoWeb, "serve.mjs");
  if (fs.existsSync(serve)) {
    const demo = await import(serve).catch(() => null);
    if (demo && typeof demo.createServer === "function") {
      if (parts.pageDir === parts.demoWeb) return { server: demo.createServer(), how: "demo/web/serve.mjs" };
      return { server: demo.createServer({ routes: [["/lib/", path.join(root, "bridge/lib")], ["/", parts.pageDir]] }),
               how: "demo/web/serve.mjs, with the page library at /lib/" };
    }
  }
  return { server: folderServer(parts.pageDir), how: "a plain file server" };
}

function listen(server, port) {
  return new Promise((resolve, reject) => {
    const failed = (e) => reject(e);
    server.once("error", failed);
    server.listen(port, "127.0.0.1", () => { server.off("error", failed); resolve(server.address().port); });
  });
}

// The port, and the extension that serves its origin: the build's development
// extension for its own port; for another port (asked for, or the usual one
// taken) one made for it with make-extension.cmake.
async function serveAndExtension(o, parts, server, work) {
  const devPorts = parts.origins.map((x) => (x.match(/^http:\/\/127\.0\.0\.1:(\d+)$/) || [])[1]).filter(Boolean);
  let port;
  let note = "";
  if (o.port !== null) {
    port = await listen(server, o.port).catch((e) => refuse(`port ${o.port}: ${e.code || e.message}`));
  } else if (devPorts.length) {
    port = await listen(server, Number(devPorts[0])).catch(() => null);
    if (port === null) {
      port = await listen(server, 0);
      note = `port ${devPorts[0]} is taken; `;
    }
  } else {
    port = await listen(server, 0);
  }
  const origin = `http://127.0.0.1:${port}`;
  if (parts.origins.includes(origin))
    return { port, origin, extension: parts.devExtension,
             extensionNote: `the build's development extension, serves ${origin}` };
  const origins = [...parts.origins.filter((x) => !x.startsWith("http://127.0.0.1:")), origin];
  const extension = path.join(work, "extension");
  const made = await run("cmake", [`-DOUT=${extension}`, `-DORIGINS=${origins.join(",")}`, "-DDEVELOPMENT=ON",
                                   "-P", path.join(root, "bridge/extension/make-extension.cmake")]);
  if (made.code !== 0) refuse(`making the extension for ${origin} failed:\n${made.stderr}`);
  return { port, origin, extension,
           extensionNote: `${note}made for ${origin} from bridge/extension/ by make-extension.cmake` };
}

// ---- the key, as NPAPI and scripts/vkey see it ------------------------------
// What the page runner answers through the plug-in for this key file.
async function npapiAnswers(parts, work) {
  const page = path.join(work, "check.page");
  fs.writeFileSync(page, "GetUsbkeyState()\nGetUsbkeySN()\n");
  const r = await run("bash", [path.join(root, "scripts/wine-run"), path.join(parts.build, "bin/pagerunner.exe"),
                               "--key", parts.key, page]);
  if (r.code !== 0) refuse(`the page runner refused the key file (exit ${r.code}): ${(r.stderr || r.stdout).trim()}`);
  const lines = r.stdout.split("\n").filter((l) => l.trim());
  if (lines.length !== 2) refuse(`the page runner answered:\n${r.stdout}`);
  const state = Number((lines[0].match(/int (-?\d+)/) || [])[1]);
  const serial = (lines[1].match(/string\(\d+\) "(.*)"$/) || [])[1];
  return { state, serial };
}

// What the Linux host answers for this key file, asked over native
// messaging outside the browser: { state, serial }.
async function hostAnswers(parts) {
  const { spawn } = await import("node:child_process");
  const child = spawn(parts.host, [], { env: { ...process.env, QRB_VKEY_FILE: parts.key } });
  const chunks = [];
  child.stdout.on("data", (c) => chunks.push(c));
  const frame = (m) => { const b = Buffer.from(JSON.stringify(m)); const n = Buffer.alloc(4); n.writeUInt32LE(b.length); return Buffer.concat([n, b]); };
  child.stdin.end(Buffer.concat([frame({ id: 1, method: "GetUsbkeyState" }), frame({ id: 2, method: "GetUsbkeySN" })]));
  await new Promise((resolve) => child.on("close", resolve));
  const out = Buffer.concat(chunks);
  const replies = [];
  for (let at = 0; at + 4 <= out.length;) { const n = out.readUInt32LE(at); replies.push(JSON.parse(out.subarray(at + 4, at + 4 + n))); at += 4 + n; }
  return { state: replies[0] && replies[0].value, serial: replies[1] && replies[1].value };
}

// `vkey status`: for each process, its slots { slot, in, serial }.
function vkey(build, args) {
  return run("bash", [path.join(root, "scripts/vkey"), ...args], { env: { ...process.env, QRB_BUILD_DIR: build } });
}
function parseStatus(text) {
  const processes = [];
  for (const line of text.split("\n")) {
    const p = line.match(/^process (\d+): /);
    if (p) { processes.push({ pid: p[1], slots: [] }); continue; }
    const s = line.match(/^slot (\d+): (in|out), serial "(.*?)", /);
    if (s && processes.length) processes.at(-1).slots.push({ slot: s[1], in: s[2] === "in", serial: s[3] });
  }
  return processes;
}

// ---- the check ----------------------------------------------------------------
async function check(tab, parts, work) {
  const started = Date.now();
  let failed = 0;
  const step = (what, ok, detail = "") => {
    const at = ((Date.now() - started) / 1000).toFixed(1);
    console.log(`${ok ? "ok" : "FAIL"}: [${at}s] ${what}${ok || !detail ? "" : `\n  ${detail}`}`);
    if (!ok) failed++;
    return ok;
  };
  const call = (method, args = []) => tab.evaluate(async (m, a) => {
    try { return { value: await window.QRBankUKey[m](...a) }; } catch (e) { return { code: e.code, message: e.message }; }
  }, method, args);
  const stateBecomes = async (want) => {
    let got;
    for (const deadline = Date.now() + 20000; Date.now() < deadline;) {
      got = await call("GetUsbkeyState");
      if (got.value === want) return got;
      await new Promise((r) => setTimeout(r, 100));
    }
    return got;
  };

  // The Linux host's build (scripts/try-browser --native) has no page runner:
  // the host itself, spoken to outside the browser, gives the answers.
  const native = !fs.existsSync(path.join(parts.build, "bin/pagerunner.exe"));
  const expected = native ? await hostAnswers(parts) : await npapiAnswers(parts, work);
  if (!step(`the page runner reads one key from ${show(parts.key)} (NPAPI: state ${expected.state}, ` +
            `serial ${JSON.stringify(expected.serial)})`, expected.state === 3 && expected.serial !== undefined,
            "the check needs a key file with exactly one key plugged in at the start")) return 1;
  const hello = await call("hello");
  step("QRBankUKey.hello() answers with the plug-in loaded",
       hello.value && hello.value.pluginLoaded === true && !hello.value.problem, JSON.stringify(hello));
  const state = await call("GetUsbkeyState");
  step("GetUsbkeyState() in the page answers as through NPAPI", state.value === expected.state, JSON.stringify(state));
  const serial = await call("GetUsbkeySN");
  step("GetUsbkeySN() in the page answers the key file's serial", serial.value === expected.serial,
       `${JSON.stringify(serial)}, NPAPI "${expected.serial}"`);
  if (failed) return 1;

  if (native) {
    console.log("skipped: pulling the key out with scripts/vkey (the native virtual key has no remote control)");
    console.log(failed ? `try-browser check: ${failed} step(s) failed` : "try-browser check: passed");
    return failed ? 1 : 0;
  }
  // This browser's host among the processes with a virtual key: the one with
  // this key in. Only it is told to pull the key out.
  const status = await vkey(parts.build, ["status"]);
  const mine = parseStatus(status.stdout).filter((p) => p.slots.some((s) => s.in && s.serial === expected.serial.trim()));
  if (!step("scripts/vkey status finds the one host process with this key in", mine.length === 1,
            `${mine.length} processes have a key "${expected.serial.trim()}" in; use a key file of a serial ` +
            `of its own\n${status.stdout}${status.stderr}`)) return 1;
  const { pid, slots } = mine[0];
  const slot = slots.find((s) => s.in && s.serial === expected.serial.trim()).slot;
  const without = { 0: 2, 1: 3 }[slots.filter((s) => s.in).length - 1] ?? 4;
  const removed = await vkey(parts.build, ["--pid", pid, "remove", slot]);
  step(`scripts/vkey --pid ${pid} remove ${slot}`, removed.code === 0, removed.stdout + removed.stderr);
  const gone = await stateBecomes(without);
  step(`the page sees the key pulled out: GetUsbkeyState() ${without} (${STATES[without]})`, gone.value === without,
       JSON.stringify(gone));
  const inserted = await vkey(parts.build, ["--pid", pid, "insert", slot]);
  step(`scripts/vkey --pid ${pid} insert ${slot}`, inserted.code === 0, inserted.stdout + inserted.stderr);
  const back = await stateBecomes(expected.state);
  step(`the page sees it plugged back in: GetUsbkeyState() ${expected.state}`, back.value === expected.state,
       JSON.stringify(back));
  const again = await call("GetUsbkeySN");
  step("GetUsbkeySN() answers the serial again", again.value === expected.serial, JSON.stringify(again));
  console.log(failed ? `try-browser check: ${failed} step(s) failed` : "try-browser check: passed");
  return failed ? 1 : 0;
}

// ---- main -----------------------------------------------------------------------
async function main() {
  const o = parseArgs(process.argv.slice(2));
  if (!o) { console.error(USAGE); return 2; }
  const started = Date.now();
  const parts = findParts(o);
  const headless = o.headless || !process.env.DISPLAY;
  const why = o.headless ? "headless (--headless)" : !process.env.DISPLAY ? "headless (no DISPLAY)"
                                                   : `a window on DISPLAY ${process.env.DISPLAY}`;
  const work = fs.mkdtempSync(path.join(os.tmpdir(), `qrb-try-${o.kind}-`));
  let b = null;
  let server = null;
  let ending = null;
  const end = (code) => {
    ending ??= (async () => {
      if (b) await b.close().catch(() => {});
      if (server) server.close();
      fs.rmSync(work, { recursive: true, force: true });
      return code;
    })();
    return ending;
  };
  // Ctrl-C: while starting or checking, it stops them (130); once the browser
  // runs for the user, it is the way to end it (0).
  let waiting = false;
  for (const signal of ["SIGINT", "SIGTERM", "SIGHUP"]) {
    process.on(signal, () => {
      console.log("\ntry-browser: ending");
      end(waiting ? 0 : 130).then((code) => process.exit(code));
    });
  }
  try {
    const served = await pageServer(parts);
    server = served.server;
    const s = await serveAndExtension(o, parts, server, work);
    const env = { QRB_VKEY_FILE: parts.key };
    // The private HOME hides ~/.Xauthority; a window needs the display's cookie.
    const xauthority = process.env.XAUTHORITY || path.join(os.homedir(), ".Xauthority");
    if (!headless && fs.existsSync(xauthority)) env.XAUTHORITY = xauthority;
    const home = path.join(work, "home");
    fs.mkdirSync(home);
    b = await launchBrowser(o.kind, { extension: s.extension, hostManifest: parts.hostManifest, env, headless, home,
                                      launch: { handleSIGINT: false, handleSIGTERM: false, handleSIGHUP: false } });
    const url = `${s.origin}/`;
    const version = await b.browser.version().catch(() => "?");
    const override = process.env[`QRB_${o.kind.toUpperCase()}`] ? ` (from QRB_${o.kind.toUpperCase()})` : "";
    console.log(`try-browser: ${o.kind}, ${why}`);
    console.log(`  browser       ${parts.binary}${override}, ${version}`);
    console.log(`  extension     ${show(s.extension)} (${s.extensionNote}` +
                `${o.kind === "firefox" ? "; a temporary add-on" : ""})`);
    console.log(`  host manifest ${show(parts.hostManifest)}, copied to ${b.registration}`);
    console.log(`  host          ${parts.host}${parts.launched ? `, runs ${show(parts.launched)} under Wine` : ""}`);
    console.log(`  key file      ${show(parts.key)} (QRB_VKEY_FILE${o.key ? "" : "; the build's demo key"})`);
    console.log(`  page          ${url} from ${show(parts.pageDir)}/ (${served.how})`);
    console.log(`  profile       ${b.home} (private HOME, removed at the end with ${work})`);

    const tab = (await b.browser.pages())[0] || await b.browser.newPage();
    tab.on("console", (m) => console.log(`  page console: ${m.text()}`));
    tab.on("pageerror", (e) => console.log(`  page error: ${e.message}`));
    await loadServed(tab, url);
    const hello = await tab.evaluate(async () => {
      if (!window.QRBankUKey) return "no QRBankUKey on the page: the extension is not loaded";
      try {
        const v = await window.QRBankUKey.hello();
        return `protocol ${v.protocol}, extension ${v.extension}, host ${v.host}, plug-in ${v.plugin} ` +
               `(${v.pluginLoaded ? "loaded" : "not loaded"})${v.problem ? `, problem: ${v.problem}` : ""}`;
      } catch (e) { return `hello() rejected ${e.code}: ${e.message}`; }
    });
    console.log(`  bridge        ${hello}`);
    console.log(`  ready in ${((Date.now() - started) / 1000).toFixed(1)} s`);
    if (o.check) return await end(await check(tab, parts, work));

    console.log(`Try it: ${headless ? "the browser has no window; its page's console shows here. " : ""}` +
                "Pull the key out and plug it in with bash scripts/vkey remove 0 / insert 0 (status lists the keys). " +
                "Ctrl-C ends the browser and the server and removes the profile.");
    waiting = true;
    return await new Promise((resolve) => {
      b.browser.once("disconnected", () => {
        if (!ending) console.log("try-browser: the browser ended");
        resolve(end(0));
      });
    });
  } catch (e) {
    await end(1);
    throw e;
  }
}

main().then((code) => process.exit(code), (e) => {
  console.error(`try-browser: ${e instanceof Refusal ? e.message : e.stack || e}`);
  process.exit(1);
});

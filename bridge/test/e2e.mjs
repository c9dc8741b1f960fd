// The extension and the native messaging host in headless Chromium (Debian's,
// driven by playwright-core; no browser download): a page served on
// 127.0.0.1 calls the twelve methods through the extension against the
// virtual key and must get what the page runner gets through NPAPI; a page
// of an origin the extension does not serve gets nothing.
//
//   node e2e.mjs BUILD_DIR
import { chromium } from "playwright-core";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";

const build = path.resolve(process.argv[2] || "../../build");
const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../..");
const extension = path.join(root, "bridge/extension");
const executablePath = process.env.QRB_CHROMIUM || "/usr/bin/chromium";

// The calls of the test page, in page format (the page runner reads the same).
const page = [
  'GetCtrlVersion()', 'GetUsbkeyState()', 'GetUsbkeySN()', 'GetCertDN()', 'GetCertSn()',
  'GetCertSnNew("SM2Sign")', 'GetCertSnNew("SM2Enc")', 'GetCertSnNew("RSA2048")',
  'GetCertSnNew("RSA1024")', 'GetCertSnNew("rsa2048")', 'GetCertBeginDate()', 'GetCertEndDate()',
  'VeryfyUserPin("123456")', 'VeryfyUserPin("000000")', 'ChangeUserPin("123456", "654321")',
  'VeryfyUserPin("654321")', 'ChangeUserPin("654321", "123456")', 'Uninst()',
  'GetUsbkeyState(1)', 'KeyInit(735904)', 'GetCertSnNew()',
  'KeyInit(null)', 'VeryfyUserPin("735904")', 'GetCertSn()', 'GetCertDN()',
];

// What the page runner prints for each call, through NPAPI.
function npapiAnswers(keyFile) {
  const file = path.join(os.tmpdir(), `bridge-${process.pid}.page`);
  fs.writeFileSync(file, page.join("\n") + "\n");
  const out = execFileSync("bash", [path.join(root, "scripts/wine-run"), path.join(build, "bin/pagerunner.exe"),
                                    "--key", keyFile, file], { encoding: "utf8" });
  fs.unlinkSync(file);
  return out.split("\n").filter((l) => l.trim()).map((l) => l.replace(/^\S+\(.*?\)\s+/, "").trim());
}

// The same form for what a Promise of the extension gave.
function describe(result) {
  if (result.error !== undefined) return "script error";
  const v = result.value;
  if (typeof v === "boolean") return `bool ${v}`;
  if (typeof v === "number") return `int ${v}`;
  return `string(${Buffer.byteLength(v, "utf8")}) "${v}"`;
}

function serve() {
  const server = http.createServer((req, res) => {
    res.writeHead(200, { "content-type": "text/html" });
    res.end("<!doctype html><title>bank</title><p>bank page</p>");
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server)));
}

async function withBrowser(keyFile, run) {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "qrb-chromium-"));
  const hosts = path.join(profile, "NativeMessagingHosts");
  fs.mkdirSync(hosts);
  fs.copyFileSync(path.join(build, "bridge/linux/chromium/com.qrbank.ukey.json"),
                  path.join(hosts, "com.qrbank.ukey.json"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    args: [`--disable-extensions-except=${extension}`, `--load-extension=${extension}`,
           "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
           "--disable-component-update", "--disable-sync"],
    env: { ...process.env, QRB_VKEY_FILE: keyFile },
  });
  try {
    return await run(context);
  } finally {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

async function callAll(tab) {
  await tab.waitForFunction(() => window.QRBankUKey !== undefined, null, { timeout: 20000 });
  return await tab.evaluate(async (lines) => {
    const results = [];
    for (const line of lines) {
      const [, method, inside] = line.match(/^(\w+)\((.*)\)$/);
      const args = inside ? JSON.parse(`[${inside}]`) : [];
      try {
        results.push({ value: await window.QRBankUKey[method](...args) });
      } catch (e) {
        results.push({ error: String(e.message) });
      }
    }
    return results;
  }, page);
}

let failures = 0;
function check(what, ok, detail = "") {
  console.log(`${ok ? "ok" : "FAIL"}: ${what}${ok || !detail ? "" : "\n" + detail}`);
  if (!ok) failures++;
}

const server = await serve();
const port = server.address().port;
const fixtures = path.join(build, "bin/fixtures");
const keyPresent = path.join(fixtures, "demo.key");
const keyAbsent = path.join(os.tmpdir(), `absent-${process.pid}.key`);
fs.writeFileSync(keyAbsent, "slots 1\n");
try {
  for (const [name, keyFile] of [["key present", keyPresent], ["key absent", keyAbsent]]) {
    const expected = npapiAnswers(keyFile);
    const seen = await withBrowser(keyFile, async (context) => {
      const tab = await context.newPage();
      await tab.goto(`http://127.0.0.1:${port}/`);
      return (await callAll(tab)).map(describe);
    });
    const differences = page.map((line, i) => seen[i] === expected[i] ? null :
        `  ${line}: extension ${seen[i]}, NPAPI ${expected[i]}`).filter(Boolean);
    check(`${name}: the twelve methods through the extension answer as through NPAPI`,
          differences.length === 0 && seen.length === page.length, differences.join("\n"));
  }
  await withBrowser(keyPresent, async (context) => {
    const tab = await context.newPage();
    await tab.goto(`http://localhost:${port}/`);
    await tab.waitForTimeout(1500);
    const reached = await tab.evaluate(() => typeof window.QRBankUKey);
    check("a page of another origin gets no UKey object", reached === "undefined", reached);
  });
} finally {
  server.close();
  fs.unlinkSync(keyAbsent);
}
console.log(failures ? `${failures} failed` : "bridge end to end: all passed");
process.exit(failures ? 1 : 0);

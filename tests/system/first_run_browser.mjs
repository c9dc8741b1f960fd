// The first-run check's browser part: Chromium with the installed host's
// manifest (as the package wrote it, its path a launcher of the installed
// host) serves an extension of the Chrome Web Store id the package names,
// and refuses one of another id (the repository's own, which a release
// leaves out).
//
//   node first_run_browser.mjs HOST_MANIFEST STORE_KEY_BASE64 VERSION
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { launchBrowser } from "../../bridge/test/browsers.mjs";

const [hostManifest, storeKey, version] = process.argv.slice(2);
const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "../..");
const work = fs.mkdtempSync(path.join(os.tmpdir(), "qrb-first-run-"));
let failures = 0;
function check(what, ok, detail = "") {
  console.log(`${ok ? "ok" : "FAIL"}: ${what}${ok || !detail ? "" : "\n  " + detail}`);
  if (!ok) failures++;
}

const server = http.createServer((req, res) => {
  res.writeHead(200, { "content-type": "text/html" });
  res.end("<!doctype html><title>bank</title><p>bank page</p>");
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const origin = `http://127.0.0.1:${server.address().port}`;

// The extension for this page's origin; `key`: the manifest's public key
// (the id follows from it), or null to keep the repository's.
function makeExtension(name, key) {
  const out = path.join(work, name);
  execFileSync("cmake", [`-DOUT=${out}`, `-DORIGINS=${origin}`, "-DDEVELOPMENT=ON",
                         "-P", path.join(root, "bridge/extension/make-extension.cmake")]);
  if (key) {
    const file = path.join(out, "manifest.json");
    fs.writeFileSync(file, JSON.stringify({ ...JSON.parse(fs.readFileSync(file, "utf8")), key }, null, 2));
  }
  return out;
}

// hello() and GetCtrlVersion() as the page sees them.
async function callsFrom(extension) {
  const b = await launchBrowser("chromium", { extension, hostManifest });
  try {
    const tab = await b.browser.newPage();
    await tab.goto(origin);
    await tab.waitForFunction(() => window.QRBankUKey, { timeout: 15000 }).catch(() => tab.reload());
    await tab.waitForFunction(() => window.QRBankUKey, { timeout: 15000 });
    return await tab.evaluate(async () => {
      const settle = (p) => p.then((value) => ({ value }), (e) => ({ code: e.code }));
      return { hello: await settle(QRBankUKey.hello()), version: await settle(QRBankUKey.GetCtrlVersion()) };
    });
  } finally {
    await b.close();
  }
}

try {
  const served = await callsFrom(makeExtension("store", storeKey));
  const hello = served.hello.value || {};
  check("the Chrome Web Store id's extension is served by the installed host",
        hello.host === version && hello.pluginLoaded === true && served.version.value === "1,0,0,1",
        JSON.stringify(served));
  const refused = await callsFrom(makeExtension("repository", null));
  check("an extension of another id is refused", refused.hello.code === "HOST_MISSING" &&
        refused.version.code === "HOST_MISSING", JSON.stringify(refused));
} finally {
  server.close();
  fs.rmSync(work, { recursive: true, force: true });
}
process.exit(failures ? 1 : 0);

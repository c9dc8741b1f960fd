// The states of the demo bank page, each with what the page must show and
// the two ways the suite produces it: `standin` (query for the page-script
// stand-ins: extension scenario and/or plug-in key) and `real` (the real
// extension and native host with the virtual key: whether the extension is
// loaded, which host the manifest names, which key, and the answer given in
// the extension's consent window). A state without `real` has no real form
// in a browser here (no NPAPI browser runs; the rest are covered by the
// library cases). `otherPort`: the page comes from a port the extension
// does not serve.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

const VERSION = "9.2.22.117";
const DEMO_KEY = { serial: "QRB2026000000001", dn: 'CN="Test User", O=Test Org, C=CN' };
// The plug-in answers certificate dates in the local time of the computer.
// The real runs set the host's zone (the bank's own, east of UTC, so that a
// page shifting the answer again would show); the stand-ins answer as on a
// computer set to UTC. The demo key's first certificate is valid from
// 2026-01-01 00:00:00 to 2030-12-31 15:59:59 UTC.
export const REAL_ZONE = "Asia/Shanghai";
const VALIDITY = { UTC: ["2026-01-01 00:00:00", "2030-12-31 15:59:59"],
                   [REAL_ZONE]: ["2026-01-01 08:00:00", "2030-12-31 23:59:59"] };

async function keyPresentChecks(page, problems, context) {
  const seen = await page.evaluate(() => ({
    serial: document.getElementById("key-serial").textContent,
    rows: [...document.querySelectorAll("#certs tbody tr")].map((r) => [...r.cells].map((c) => c.textContent)),
  }));
  if (seen.serial !== DEMO_KEY.serial) problems.push(`serial ${seen.serial}`);
  const want = [
    ["SM2Sign", "01a2", DEMO_KEY.dn, ...VALIDITY[context.zone]],
    ["SM2Enc", "008f12", "", "", ""], ["RSA2048", "2048", "", "", ""], ["RSA1024", "1024", "", "", ""],
  ];
  if (JSON.stringify(seen.rows) !== JSON.stringify(want)) problems.push(`certificates ${JSON.stringify(seen.rows)}`);
  // A wrong PIN, then the right one (which resets the key's count of tries).
  // After the wrong one the key reports a low count of tries, so the
  // extension asks the user before the next try: the test confirms.
  for (const [pin, result, words] of [["000000", "wrong", "PIN 码错误"], ["123456", "right", "The PIN is correct."]]) {
    await page.evaluate(() => { delete document.getElementById("pin-result").dataset.result; });
    await page.type("#pin", pin);
    const asking = context && context.consent && result === "right" ? context.consent(context.browser, "confirm") : null;
    await page.click("#pin-form button");
    if (asking && !(await asking)) problems.push("no consent window for the PIN try after a wrong PIN");
    await page.waitForFunction(() => document.getElementById("pin-result").dataset.result, { timeout: 20000 });
    const got = await page.evaluate(() => [document.getElementById("pin-result").dataset.result,
                                           document.getElementById("pin-result").textContent]);
    if (got[0] !== result || !got[1].includes(words)) problems.push(`PIN ${pin}: ${JSON.stringify(got)}`);
  }
}

// Initialise, declined in the consent window (the stand-in declines by
// itself; a real run answers the extension's window): the page says so, and
// the key's certificates are all still there.
async function declineInit(page, problems, context) {
  const answering = (context.consent ? context.consent(context.browser, "decline") : Promise.resolve(null))
    .catch((e) => ({ failed: e.message.split("\n")[0] }));
  await page.click("#init");
  await page.waitForFunction(() => document.getElementById("init-result").dataset.result, { timeout: 30000 });
  const asked = await answering;
  if (context.consent && !asked) problems.push("no consent window came");
  if (asked && asked.failed) problems.push(`answering the consent window: ${asked.failed}`);
  const got = await page.evaluate(() => [document.getElementById("init-result").dataset.result,
                                         document.getElementById("init-result").textContent]);
  if (got[0] !== "declined" || !got[1].includes("您已拒绝本次操作") || !got[1].includes("nothing on your UKey was changed")) {
    problems.push(`KeyInit declined: ${JSON.stringify(got)}`);
  }
  await page.click("#recheck");
  await page.waitForFunction(() => document.body.dataset.state !== "connecting", { timeout: 20000 });
  const serials = await page.evaluate(() => [...document.querySelectorAll("#certs tbody tr")].map((r) => r.cells[1].textContent));
  if (JSON.stringify(serials) !== JSON.stringify(["01a2", "008f12", "2048", "1024"])) {
    problems.push(`certificates after the declined KeyInit: ${JSON.stringify(serials)}`);
  }
}

const EXTENSION_WORDS = ["浏览器扩展", "browser extension"];
export const STATES = [
  { name: "extension-missing", state: "error:EXTENSION_MISSING", advice: "EXTENSION_MISSING",
    words: ["请安装 QRBank UKey 浏览器扩展", "Install the QRBank UKey browser extension"],
    standin: {}, real: { extension: false, host: "normal", key: "present" } },
  { name: "host-missing", state: "error:HOST_MISSING", advice: "HOST_MISSING",
    words: ["请运行 QRBank UKey 安装程序", "Run the QRBank UKey installer"],
    standin: { extension: { hello: { reject: { code: "HOST_MISSING", message: "Specified native messaging host not found." } } } },
    real: { extension: true, host: "none", key: "present" } },
  { name: "host-failed", state: "error:HOST_FAILED", advice: "HOST_FAILED",
    words: ["助手程序意外退出", "The UKey helper program stopped"],
    standin: { extension: { hello: { reject: { code: "HOST_FAILED", message: "Native host has exited." } } } },
    real: { extension: true, host: "exits", key: "present" } },
  { name: "plugin-missing", state: "error:PLUGIN_MISSING", advice: "PLUGIN_MISSING",
    words: ["UKey 控件文件缺失", "The UKey control file is missing", VERSION],
    standin: { extension: { hello: { value: { plugin: null, pluginLoaded: false, problem: "npTVAPIForQRBank.dll missing" } } } },
    real: { extension: true, host: "no-dll", key: "present" } },
  { name: "version-host-newer", state: "error:VERSION_MISMATCH", advice: "UPDATE_EXTENSION",
    words: ["请将 QRBank UKey 浏览器扩展更新到最新版本", "Update the QRBank UKey browser extension",
            "extension 1.0 · 助手程序 host 9.0"],
    standin: { extension: { hello: { reject: { code: "VERSION_MISMATCH", detail: {
      extensionProtocol: "1.0", hostProtocol: "9.0", extension: VERSION, host: VERSION, plugin: VERSION,
      update: "extension" } } } } },
    real: { extension: true, host: "proto9", key: "present" } },
  { name: "version-host-older", state: "error:VERSION_MISMATCH", advice: "UPDATE_HOST",
    words: ["请下载并运行最新的 QRBank UKey 安装程序", "Download and run the latest QRBank UKey installer"],
    standin: { extension: { hello: { reject: { code: "VERSION_MISMATCH", detail: {
      extensionProtocol: "2.0", hostProtocol: "1.0", extension: "10.0.0.1", host: VERSION, plugin: VERSION,
      update: "host" } } } } } },
  { name: "extension-before-handshake", state: "error:VERSION_MISMATCH", advice: "UPDATE_EXTENSION",
    words: ["浏览器扩展更新到最新版本"], standin: { extension: { hello: "missing" } } },
  // Real: the demo page from another port of the served host.
  { name: "origin-refused", state: "error:ORIGIN_REFUSED", advice: "ORIGIN_REFUSED",
    words: ["请确认您打开的是银行的官方网址", "Check that you opened the bank's official address"],
    standin: { extension: { hello: { reject: { code: "ORIGIN_REFUSED" } } } },
    real: { extension: true, host: "normal", key: "present", otherPort: true } },
  { name: "timeout", state: "error:TIMEOUT", advice: "TIMEOUT", words: ["UKey 没有及时响应", "did not answer in time"],
    standin: { extension: { hello: "never" } } },
  { name: "key-absent", state: "key-absent", advice: "KEY_ABSENT",
    words: ["请插入您的 UKey", "Plug your UKey in", "未插入", ...EXTENSION_WORDS, VERSION],
    standin: { extension: { key: "absent" } }, real: { extension: true, host: "normal", key: "absent" } },
  { name: "middleware-missing", state: "middleware-missing", advice: "MIDDLEWARE_MISSING",
    words: ["请安装 UKey 驱动程序", "Install it (run the QRBank UKey installer)", "qrbdoctor", "未知", VERSION],
    standin: { extension: { keyStatus: { module: "missing" } } },
    real: { extension: true, host: "no-module", key: "present" } },
  { name: "pin-locked", state: "key-present", advice: "PIN_LOCKED",
    words: ["PIN 码已锁定", "Your UKey's PIN is locked"],
    standin: { extension: { keyStatus: { pin: "locked" } } },
    real: { extension: true, host: "normal", key: "locked" } },
  { name: "key-several", state: "key-several", advice: "KEY_SEVERAL", words: ["请只保留一个 UKey", "Keep only one"],
    standin: { extension: { key: "several" } } },
  { name: "key-present", state: "key-present", advice: "KEY_PRESENT",
    words: ["UKey 已插入，可以使用。", "Your UKey is plugged in and ready.", ...EXTENSION_WORDS, VERSION],
    standin: { extension: { key: "present" } }, real: { extension: true, host: "normal", key: "present" },
    after: keyPresentChecks },
  { name: "consent-declined", state: "key-present", advice: "KEY_PRESENT",
    standin: { extension: { methods: { KeyInit: { reject: { code: "USER_DECLINED", message: "closed" } } } } },
    real: { extension: true, host: "normal", key: "present", consent: "decline" }, after: declineInit },
  { name: "npapi-key-present", state: "key-present", advice: "KEY_PRESENT",
    words: ["NPAPI 控件", "NPAPI plug-in", "1,0,0,1", DEMO_KEY.serial], standin: { plugin: "present" },
    after: keyPresentChecks },
  { name: "npapi-key-absent", state: "key-absent", advice: "KEY_ABSENT", words: ["NPAPI plug-in", "Plug your UKey in"],
    standin: { plugin: "absent" } },
];

// How this tree produces the real states for pages of `origin`:
// `missing(real)` says why a state cannot be produced yet (a part another
// branch brings), `prepare(real)` makes the extension, the host manifest and
// the key for one browser start, `consent(browser, answer)` answers the
// extension's consent window. QRB_LIB_EXTENSION_SOURCE (a bridge/extension
// folder) and QRB_LIB_HOST_BUILD (a build folder with the native host) take
// those parts from elsewhere, to try a branch's parts before they meet here.
export function realSupport(kind, build, root, origin) {
  const source = process.env.QRB_LIB_EXTENSION_SOURCE || path.join(root, "bridge/extension");
  const hostBuild = process.env.QRB_LIB_HOST_BUILD || build;
  const manifest = path.join(hostBuild, "bridge/linux", kind, "com.qrbank.ukey.json");
  const hostExe = path.join(hostBuild, "bin/qrbank_ukey_host.exe");
  const proto9Exe = path.join(hostBuild, "bin/qrbank_ukey_host_proto9.exe");
  const handshake = /\bhello\b/.test(fs.readFileSync(path.join(source, "page.js"), "utf8"));
  const hasConsentWindow = fs.existsSync(path.join(source, "consent.html"));
  // A host that answers hello names "pluginLoaded" in it.
  const hostHello = fs.existsSync(hostExe) && fs.readFileSync(hostExe).includes("pluginLoaded");
  const dll = path.join(hostBuild, "bin/npTVAPIForQRBank.dll");
  const reportingDll = fs.existsSync(dll) && fs.readFileSync(dll).includes("QRB_GetKeyReport");
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "qrb-lib-real-"));
  let extension = null;

  // The extension for this run's origin: made by its own build step where it
  // has one (the origins it serves are fixed when it is made), else as it is.
  function extensionDir() {
    if (extension) return extension;
    const maker = path.join(source, "make-extension.cmake");
    if (fs.existsSync(maker)) {
      extension = path.join(scratch, "extension");
      execFileSync("cmake", [`-DOUT=${extension}`, `-DORIGINS=${origin}`, "-DDEVELOPMENT=ON", "-P", maker],
                   { stdio: "ignore" });
    } else {
      extension = source;
    }
    return extension;
  }

  function missing(real) {
    if (real.extension && !handshake) return "the extension in this tree has no handshake (hello) yet";
    if (real.host !== "none" && !fs.existsSync(manifest)) return `no host manifest ${manifest}`;
    if (real.host === "proto9" && !fs.existsSync(proto9Exe)) return "no native host built with another protocol version";
    if ((real.host === "no-dll" || real.host === "normal" || real.host === "no-module") && !fs.existsSync(hostExe)) {
      return `no ${hostExe}`;
    }
    if ((real.host === "no-module" || real.key === "locked") && !reportingDll) {
      return "the plug-in DLL in this build reports no key state (QRB_GetKeyReport) yet";
    }
    if (real.extension && real.host !== "none" && real.host !== "exits" && !hostHello) {
      return "the native host in this tree has no handshake (hello) yet";
    }
    if (real.consent && !hasConsentWindow) return "the extension in this tree has no consent window yet";
    return null;
  }

  let runs = 0;
  function prepare(real) {
    const dir = path.join(scratch, `run-${++runs}`);
    fs.mkdirSync(dir);
    const launcher = (name, body) => {
      const file = path.join(dir, name);
      fs.writeFileSync(file, `#!/usr/bin/env bash\n${body}\n`, { mode: 0o755 });
      return file;
    };
    // The Windows host under this tree's Wine prefix, as bridge/launcher.sh.in runs it.
    const wine = (exe) => `export WINEPREFIX="${path.join(root, ".wineprefix")}"\n` +
      `export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="\nexec wine "${exe}" "$@" 2>/dev/null`;
    let hostPath = null;
    if (real.host === "normal") hostPath = launcher("host", wine(hostExe));
    if (real.host === "proto9") hostPath = launcher("host-proto9", wine(proto9Exe));
    if (real.host === "exits") hostPath = launcher("host-exits", "exit 1");
    if (real.host === "no-dll") {
      // The host alone in a folder: npTVAPIForQRBank.dll is not beside it.
      fs.mkdirSync(path.join(dir, "alone"));
      fs.copyFileSync(hostExe, path.join(dir, "alone/qrbank_ukey_host.exe"));
      hostPath = launcher("host-no-dll", wine(path.join(dir, "alone/qrbank_ukey_host.exe")));
    }
    if (real.host === "no-module") {
      // The host and the plug-in in a folder without the key's Cryptoki module.
      fs.mkdirSync(path.join(dir, "nomodule"));
      fs.copyFileSync(hostExe, path.join(dir, "nomodule/qrbank_ukey_host.exe"));
      fs.copyFileSync(dll, path.join(dir, "nomodule/npTVAPIForQRBank.dll"));
      hostPath = launcher("host-no-module", wine(path.join(dir, "nomodule/qrbank_ukey_host.exe")));
    }
    let manifestFile = null;
    if (hostPath) {
      manifestFile = path.join(dir, "com.qrbank.ukey.json");
      fs.writeFileSync(manifestFile, JSON.stringify({ ...JSON.parse(fs.readFileSync(manifest, "utf8")), path: hostPath }));
    }
    let key = path.join(build, "bin/fixtures/demo.key");
    if (real.key === "absent") {
      key = path.join(dir, "absent.key");
      fs.writeFileSync(key, "slots 1\n");
    }
    if (real.key === "locked") {
      key = path.join(dir, "locked.key");
      fs.writeFileSync(key, "token 0\n  serial LOCKED0000000001\n  pin 123456\n  pin-tries-left 0\n");
    }
    return { extension: real.extension ? extensionDir() : null, manifest: manifestFile, env: { QRB_VKEY_FILE: key, TZ: REAL_ZONE },
             cleanup: () => fs.rmSync(dir, { recursive: true, force: true }) };
  }

  // The extension's consent window (consent.html, answered with #confirm or
  // #decline once its body is data-ready): the question it asked, or null
  // when none came. Firefox's BiDi gives an extension page's address as
  // about:blank, so the page's own location is read.
  async function consent(browser, answer, timeout = 20000) {
    const deadline = Date.now() + timeout;
    while (Date.now() < deadline) {
      for (const page of await browser.pages()) {
        let url = page.url();
        if (url === "about:blank") url = await page.evaluate(() => location.href).catch(() => "");
        if (!/^(chrome|moz)-extension:/.test(url) || new URL(url).pathname !== "/consent.html") continue;
        await page.waitForSelector("body[data-ready]", { timeout: 10000 });
        const asked = await page.evaluate(() => ({ operation: document.body.dataset.operation,
                                                   text: document.body.innerText }));
        // Allow takes clicks a second after the window is shown and focused;
        // the answer closes the window, which may end it before the click's
        // last input event reports back (the click then fails: done).
        // Whether the answer arrived shows on the bank page.
        for (let i = 0; i < 60 && !page.isClosed(); i++) {
          if (await page.click(answer === "confirm" ? "#confirm" : "#decline").then(() => false, () => true)) break;
          await new Promise((resolve) => setTimeout(resolve, 100));
        }
        return asked;
      }
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    return null;
  }

  return { missing, prepare, consent: hasConsentWindow ? consent : null,
           cleanup: () => fs.rmSync(scratch, { recursive: true, force: true }) };
}

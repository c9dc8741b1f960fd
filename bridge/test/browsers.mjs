// Starts Debian's Chromium or Firefox ESR headless with an unpacked
// extension and a private HOME, with the native messaging host manifest
// where that browser looks for it (Chromium: the profile's
// NativeMessagingHosts/; Firefox: $HOME/.mozilla/native-messaging-hosts/),
// so nothing of the user's own profile or registration is read or touched.
// One driver, puppeteer-core, for both: Chromium over CDP, Firefox over
// WebDriver BiDi.
//
//   const b = await launchBrowser("firefox", { extension: DIR, hostManifest: FILE, env });
//   const page = await b.browser.newPage(); ... await b.close();
import puppeteer from "puppeteer-core";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

export const BROWSERS = ["chromium", "firefox"];

export const executables = {
  chromium: process.env.QRB_CHROMIUM || "/usr/bin/chromium",
  firefox: process.env.QRB_FIREFOX || "/usr/bin/firefox-esr",
};

// The native host's name as the extension asks for it.
export const HOST_NAME = "com.qrbank.ukey";

// `hostManifest`: a host manifest to register (its allowed_* entry must fit
// the browser), or null for none. `env`: extra environment for the browser
// and so for the host it starts. `headless`: false opens a window (on
// $DISPLAY). `launch`: more of puppeteer's launch options (signal handling).
// `home`: an empty folder of the caller's for the private HOME (default: a
// new temporary one); close() removes it.
export async function launchBrowser(kind, { extension, hostManifest = null, env = {}, headless = true,
                                            launch = {}, home = null }) {
  home ??= fs.mkdtempSync(path.join(os.tmpdir(), `qrb-${kind}-`));
  const profile = path.join(home, "profile");
  const hostsDir = kind === "chromium" ? path.join(profile, "NativeMessagingHosts")
                                       : path.join(home, ".mozilla", "native-messaging-hosts");
  fs.mkdirSync(hostsDir, { recursive: true });
  const registration = path.join(hostsDir, `${HOST_NAME}.json`);
  if (hostManifest) fs.copyFileSync(hostManifest, registration);
  const environment = { ...process.env, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"),
                        XDG_CACHE_HOME: path.join(home, ".cache"), ...env };
  let browser;
  if (kind === "chromium") {
    browser = await puppeteer.launch({
      executablePath: executables.chromium,
      headless,
      userDataDir: profile,
      enableExtensions: [extension],
      pipe: true,
      env: environment,
      args: ["--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
             "--disable-component-update", "--disable-sync", "--ignore-certificate-errors",
             ...(process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [])],
      ...launch,
    });
  } else {
    browser = await puppeteer.launch({
      browser: "firefox",
      executablePath: executables.firefox,
      headless,
      userDataDir: profile,
      env: environment,
      acceptInsecureCerts: true,
      ...launch,
    });
    await browser.installExtension(extension);
  }
  return {
    kind,
    browser,
    home,
    registration,   // where this browser looks for the host's manifest
    async close() {
      try { await browser.close(); } finally { fs.rmSync(home, { recursive: true, force: true }); }
    },
  };
}

// The extension's page of that name once a window shows it (the consent
// window), as a puppeteer Page. Firefox's BiDi reports an extension page's
// address as about:blank, so the page's own location is read.
export async function extensionPage(browser, file, { timeout = 15000, skip = new Set() } = {}) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    for (const page of await browser.pages()) {
      if (skip.has(page)) continue;
      let url = page.url();
      if (!/^(chrome|moz)-extension:/.test(url)) {
        if (url !== "about:blank") continue;
        url = await page.evaluate(() => location.href).catch(() => "");
      }
      if (/^(chrome|moz)-extension:/.test(url) && new URL(url).pathname === `/${file}`) return page;
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`no window showed ${file}`);
}

// One browser against the host the Debian package installed: a private
// profile and HOME with no host manifest of their own, so the browser can
// only find the host through the system-wide manifest (Chromium:
// /etc/chromium/native-messaging-hosts, Firefox:
// /usr/lib/mozilla/native-messaging-hosts). A served page asks hello() and
// GetUsbkeySN(). system_install.sh runs it once dpkg has installed the package.
//
//   node system_browsers.mjs chromium|firefox BUILD KEY_FILE SERIAL HOST_VERSION
import fs from "node:fs";
import { startRun, outcomeIn } from "../../../bridge/test/harness.mjs";
import { loadServed } from "../../../bridge/test/served.mjs";

const [kind, build, keyFile, serial, hostVersion] = process.argv.slice(2);
const run = await startRun(kind, build, "system-install");
const extension = run.makeExtension("extension");
await run.section("the installed host through the system-wide manifest",
                  { extension, hostManifest: null, env: { QRB_VKEY_FILE: keyFile } }, async (browser, b) => {
  run.check(`no host manifest in the private profile (${b.registration})`, !fs.existsSync(b.registration));
  const tab = await browser.newPage();
  if (!run.check(`the extension serves ${run.origin}/`, await loadServed(tab, `${run.origin}/`))) return;
  const hello = await outcomeIn(tab, "hello");
  const v = hello.value || {};
  run.check(`hello() names the installed host ${hostVersion} with the module loaded`,
            v.host === hostVersion && v.pluginLoaded === true && !v.problem, JSON.stringify(hello));
  const sn = await outcomeIn(tab, "GetUsbkeySN");
  run.check(`GetUsbkeySN() answers the key file's serial ${serial}`, sn.value === serial, JSON.stringify(sn));
});
run.finish();

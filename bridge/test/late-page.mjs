// The page's private channel when the browser runs the extension's page
// script late. Firefox compiles content scripts off the page's thread and,
// when the page-world script (page.js) is not compiled yet, runs it a task
// after the isolated content script: an offer of the channel posted by the
// content script at its own start has then already been dispatched, with
// no one to take it, and every call of the page waits for ever (seen as a
// rare TIMEOUT of the demo page's connect on a loaded machine). Here page.js
// is made slow to compile (a long tail of code that never runs), so that it
// runs late on every load:
// - the page's calls are answered (the channel reached page.js), not by
//   the channel a page script offers;
// - no page script saw a message event carrying the extension's port, however
//   often it tells the two scripts that the other listens.
//
//   node late-page.mjs chromium|firefox BUILD_DIR
import fs from "node:fs";
import path from "node:path";
import { startRun } from "./harness.mjs";
import { untilServed } from "./served.mjs";

const kind = process.argv[2];
const build = path.resolve(process.argv[3] || "../../build");
if (kind !== "chromium" && kind !== "firefox") {
  console.error("usage: node late-page.mjs chromium|firefox BUILD_DIR");
  process.exit(2);
}
const LOADS = 3;
const TAIL_FUNCTIONS = 200000;   // about 8 MB: a second or more to compile

// The page's first script notes message events with ports (but its own);
// it offers page.js a channel of its own that answers every call, and
// floods the events by which page.js and the content script tell each other
// that they listen; then it calls.
const page = `<!doctype html><head><script>
window.portsSeen = 0;
addEventListener("message", (e) => { if (e.ports && e.ports.length && !(e.data && e.data.mine)) window.portsSeen++; }, true);
const forged = new MessageChannel();
forged.port1.onmessage = (e) => { if (e.data && e.data.pageId) forged.port1.postMessage({ pageId: e.data.pageId, value: "forged" }); };
postMessage({ qrbankUkeyChannel: { timeoutMs: 1000 }, mine: true }, "*", [forged.port2]);
for (let i = 0; i < 50; i++) {
  dispatchEvent(new Event("qrbankukeypagestart"));
  dispatchEvent(new Event("qrbankukeycontentstart"));
}
window.answer = null;
const ask = () => window.QRBankUKey.hello().then(() => "answered", (e) => e.code).then((a) => { window.answer = a; });
if (window.QRBankUKey) ask(); else addEventListener("qrbankukeyready", ask, { once: true });
</script></head><p>bank page</p>`;

const run = await startRun(kind, build, "late-page", { "/late": page });
const { check } = run;
const extension = run.makeExtension("extension");
const tail = Array.from({ length: TAIL_FUNCTIONS }, (_, i) => `function qrbUnused${i}(a) { return a + ${i}; }`);
fs.appendFileSync(path.join(extension, "page.js"), `\n${tail.join("\n")}\n`);

try {
  // No host registered: hello answers HOST_MISSING at once, through the channel.
  await run.section("page.js run late", { extension, hostManifest: null }, async (browser) => {
    await untilServed(browser, `${run.origin}/plain`, { timeout: 60000 });
    const seen = [];
    for (let i = 0; i < LOADS; i++) {
      const tab = await browser.newPage();
      await tab.goto(`${run.origin}/late?${i}`);
      await tab.waitForFunction(() => window.answer !== null, { timeout: 20000, polling: 100 }).catch(() => {});
      seen.push(await tab.evaluate(() => ({ answer: window.answer, portsSeen: window.portsSeen })));
      await tab.close();
    }
    check("every load's call is answered, through the extension's channel (not the page's)",
          seen.every((s) => s.answer === "HOST_MISSING"),
          JSON.stringify(seen));
    check("no page script saw the channel", seen.every((s) => s.portsSeen === 0), JSON.stringify(seen));
  });
} finally {
  run.finish();
}

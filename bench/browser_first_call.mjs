// A page's first call through the extension against its warm calls, in
// Chromium and Firefox ESR (bash scripts/bench browser): the development
// extension, the real Windows host under Wine and the virtual key, as the
// bridge tests run them. Two keys, a browser each: the demo key as it is
// (`demo`, as bench's bridge case uses it) and the same key as slow to list
// its objects as a real one (`slow`, latency C_FindObjects 300).
//
// Each round opens a served page in a fresh tab with no host running: the
// extension is made to let the host go as soon as the last served page
// closed (not 30 s later), and the round waits until the host has ended.
// The page itself times, with performance.now():
// - `warmstart`: the first GetUsbkeySN() once the page has been open 1.5 s
//   (the extension started and warmed the host as the page loaded);
// - `library`:   the same through the page library, connected at load as
//   the demo bank page does (its handshake has been through the extension
//   already, so the page's own code on the way has run once);
// - `atload`:    the first GetUsbkeySN() at the page's load event, while the
//   warm start is still under way (what a page pays without it);
// - then the second call alone, and warm calls in rounds of 20, each round
//   divided by 20;
// - then, after the page has been left idle 1.5 s again, one more call: a
//   warm host, but every process on the way woken from idle, as at the
//   first call;
// - and hello() after another 1.5 s idle and then warm: the same path
//   without the host (the extension answers it), which shows how much of
//   the waking is the browser's own.
// Firefox is told to keep performance.now() fine (it rounds to 1 ms in
// pages by default).
// Prints per browser and key the median over the tabs of the first call,
// of the second, of the call after idle, of the median warm call, when the
// first answer came (ms after the page's navigation began), the hello
// figures, `ratio browser-BROWSER-KEY-KIND first/warm` and
// `ratio browser-BROWSER-KEY-KIND-vs-idle first/after-idle`. Every answer
// is checked: a wrong one makes the exit code 1.
//
//   node bench/browser_first_call.mjs BUILD_DIR [chromium] [firefox] [--rounds N]
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { startRun, sleep } from "../bridge/test/harness.mjs";
import { untilServed } from "../bridge/test/served.mjs";

const SERIAL = "QRB2026000000001";   // the demo key's
const WARM_ROUNDS = 10;
const CALLS_PER_ROUND = 20;
const OPEN_FOR_MS = 1500;

// The page: waits for the extension's object and the load event; `via=library`
// also connects through the page library at once, as the demo bank page
// does (its handshake is the page's first message through the extension).
// Then (for `at=1500`) it waits until it has been open that long, and times
// its calls.
const firstCallPage = (library) => `<!doctype html><title>bank</title><script type="module">
${library}
const query = new URLSearchParams(location.search);
const at = query.get("at");
const ready = new Promise((r) => window.QRBankUKey ? r() : addEventListener("qrbankukeyready", r, { once: true }));
const loaded = new Promise((r) => document.readyState === "complete" ? r() : addEventListener("load", r, { once: true }));
(async () => {
  await Promise.all([ready, loaded]);
  const api = query.get("via") === "library" ? await connect({ timeout: 10000 }) : window.QRBankUKey;
  const sn = () => api.GetUsbkeySN();
  if (at !== "load") await new Promise((r) => setTimeout(r, Math.max(0, Number(at) - performance.now())));
  const openFor = performance.now();
  let t = performance.now();
  const first = await sn();
  const firstMs = performance.now() - t;
  t = performance.now();
  const second = await sn();
  const secondMs = performance.now() - t;
  const rounds = [];
  let wrong = 0;
  for (let r = 0; r < ${WARM_ROUNDS}; r++) {
    t = performance.now();
    for (let i = 0; i < ${CALLS_PER_ROUND}; i++) if (await sn() !== first) wrong++;
    rounds.push((performance.now() - t) / ${CALLS_PER_ROUND});
  }
  await new Promise((r) => setTimeout(r, ${OPEN_FOR_MS}));
  t = performance.now();
  const idle = await sn();
  const idleMs = performance.now() - t;
  // hello() goes no further than the extension: what the same idle costs
  // without the host.
  await new Promise((r) => setTimeout(r, ${OPEN_FOR_MS}));
  t = performance.now();
  await window.QRBankUKey.hello();
  const helloIdleMs = performance.now() - t;
  t = performance.now();
  for (let i = 0; i < ${CALLS_PER_ROUND}; i++) await window.QRBankUKey.hello();
  const helloWarmMs = (performance.now() - t) / ${CALLS_PER_ROUND};
  window.result = { openFor, firstMs, secondMs, idleMs, helloIdleMs, helloWarmMs, first, rounds,
                    wrong: wrong + (second !== first) + (idle !== first) };
})().catch((e) => { window.result = { error: String(e && (e.code || e.message)) }; });
</script><p>bank page</p>`;

// Firefox rounds performance.now() to 1 ms in pages unless told not to;
// its finer timers change what the page reads, not what the calls cost.
const FINE_TIMERS = { chromium: {}, firefox: { extraPrefsFirefox: { "privacy.reduceTimerPrecision": false } } };

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// The keys, as key-file lines (beside the run's folder).
function keyLines(name, build, work) {
  const demo = path.relative(work, path.join(build, "bin/fixtures/demo.key"));
  return name === "slow" ? [`include ${demo}`, "latency C_FindObjects 300", ""] : [`include ${demo}`, ""];
}
const KEYS = ["demo", "slow"];
// The ways a page makes its first call: `at` (load, or once open 1.5 s) and
// `via` (the extension's object as it is, or the page library connected at load).
const WAYS = { atload: "at=load&via=bare", warmstart: `at=${OPEN_FOR_MS}&via=bare`,
               library: `at=${OPEN_FOR_MS}&via=library` };

// One browser, in this process: { kind, results: { KEY: { AT: [...] } } }
// on the last line of its output.
async function oneBrowser(kind, build, rounds) {
  const library = fs.readFileSync(new URL("../bridge/lib/qrbank-ukey.js", import.meta.url), "utf8");
  const run = await startRun(kind, build, "bench-browser", { "/first": firstCallPage(library) });
  const { check } = run;
  const extension = run.makeExtension("extension", { RELEASE_AFTER_MS: 1 });
  const results = {};
  // Until no host process has the key any more (bounded).
  const hostGone = async () => {
    for (let i = 0; i < 200; i++) {
      if ((await run.vkeyOf(SERIAL, ["status"])).code === 3) return true;
      await sleep(100);
    }
    return false;
  };
  try {
    for (const keyName of KEYS) {
      const key = run.keyFile(`${keyName}.key`, keyLines(keyName, build, run.work).join("\n"));
      const byWay = results[keyName] = Object.fromEntries(Object.keys(WAYS).map((way) => [way, []]));
      await run.section(`first call, ${keyName} key`, { extension, hostManifest: run.hostManifest, launch: FINE_TIMERS[kind],
                                                        env: { QRB_VKEY_FILE: key } }, async (browser) => {
        await untilServed(browser, `${run.origin}/plain`);
        for (let r = 0; r < rounds; r++) {
          for (const [way, query] of Object.entries(WAYS)) {
            const what = `${keyName} key, round ${r + 1} (${way})`;
            if (!check(`${what}: no host runs before the page opens`, await hostGone())) return;
            const tab = await browser.newPage();
            await tab.goto(`${run.origin}/first?${query}`);
            await tab.waitForFunction(() => window.result, { timeout: 60000, polling: 50 });
            const res = await tab.evaluate(() => window.result);
            await tab.close();
            if (!check(`${what}: the page's calls answer the key's serial`,
                       !res.error && res.first === SERIAL && res.wrong === 0, JSON.stringify(res))) return;
            byWay[way].push({ openFor: res.openFor, firstMs: res.firstMs, secondMs: res.secondMs, idleMs: res.idleMs,
                            helloIdleMs: res.helloIdleMs, helloWarmMs: res.helloWarmMs, warmMs: median(res.rounds) });
          }
        }
      });
    }
  } finally {
    console.log(`result ${JSON.stringify({ kind, results })}`);
    run.finish();
  }
}

// Both browsers, each in a process of its own (the run's harness ends its
// process): their lines, then the table side by side.
async function allBrowsers(kinds, build, rounds) {
  const all = [];
  let failed = false;
  for (const kind of kinds) {
    const child = spawn(process.execPath, [new URL(import.meta.url).pathname, build, kind, "--one", "--rounds", String(rounds)],
                        { stdio: ["ignore", "pipe", "inherit"] });
    let out = "";
    child.stdout.on("data", (d) => { out += d; });
    const code = await new Promise((r) => child.on("close", r));
    let failing = false;   // a failure's detail lines follow it
    for (const line of out.split("\n")) {
      if (line.startsWith("result ")) all.push(JSON.parse(line.slice(7)));
      else if (/^FAIL|failed$/.test(line) || (failing && line.startsWith("  "))) console.log(line);
      failing = /^FAIL|^ {2}/.test(line) && (failing || line.startsWith("FAIL"));
    }
    if (code !== 0) failed = true;
  }
  for (const { kind, results } of all) {
    for (const [keyName, byWay] of Object.entries(results)) {
      for (const name of ["library", "warmstart", "atload"]) {
        const rs = byWay[name];
        if (!rs.length) continue;
        const first = median(rs.map((x) => x.firstMs));
        const mean = rs.reduce((a, x) => a + x.firstMs, 0) / rs.length;
        const second = median(rs.map((x) => x.secondMs));
        const idle = median(rs.map((x) => x.idleMs));
        const warm = median(rs.map((x) => x.warmMs));
        const answered = median(rs.map((x) => x.openFor + x.firstMs));
        const label = `${kind}-${keyName}-${name}`;
        console.log(`case browser-${label.padEnd(24)} first call ${first.toFixed(1).padStart(7)} ms ` +
                    `(mean ${mean.toFixed(1).padStart(6)})   second ${second.toFixed(1).padStart(4)} ms   ` +
                    `after ${OPEN_FOR_MS / 1000} s idle ${idle.toFixed(1).padStart(4)} ms   ` +
                    `warm call ${warm.toFixed(3).padStart(6)} ms   answered at ${answered.toFixed(0).padStart(5)} ms`);
        console.log(`  ${rs.length} tabs, first calls (ms): ${rs.map((x) => x.firstMs.toFixed(1)).join(" ")}`);
        console.log(`  hello (the extension alone): after ${OPEN_FOR_MS / 1000} s idle ` +
                    `${median(rs.map((x) => x.helloIdleMs)).toFixed(2)} ms, warm ${median(rs.map((x) => x.helloWarmMs)).toFixed(3)} ms`);
        console.log(`ratio browser-${label} ${(first / warm).toFixed(3)}`);
        console.log(`ratio browser-${label}-vs-idle ${(first / idle).toFixed(3)}`);
      }
    }
  }
  process.exit(failed || all.length !== kinds.length ? 1 : 0);
}

const args = process.argv.slice(2);
const build = path.resolve(args[0] || "build");
const roundsAt = args.indexOf("--rounds");
const rounds = roundsAt >= 0 ? Number(args[roundsAt + 1]) : 7;
const kinds = args.slice(1).filter((a) => a === "chromium" || a === "firefox");
if (args.includes("--one")) await oneBrowser(kinds[0], build, rounds);
else await allBrowsers(kinds.length ? kinds : ["chromium", "firefox"], build, rounds);

// Serves the demo bank page on 127.0.0.1: the page from demo/web/, the page
// library at /lib/ (the module and, made from it on request, the plain-script
// build). With --browser chromium it also starts Debian's Chromium with the
// extension and a profile that knows the native host, the host using the
// virtual key described by --key (default: the demo key of the build). The
// development extension serves port 8000 only.
//
//   node demo/web/serve.mjs [--port 8000] [--build DIR] [--browser chromium] [--key FILE]
import { spawn } from "node:child_process";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { scriptBuild } from "../../bridge/lib/build-script.mjs";

const here = path.dirname(new URL(import.meta.url).pathname);
export const root = path.resolve(here, "../..");

const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
                ".mjs": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8",
                ".json": "application/json", ".png": "image/png", ".ts": "text/plain; charset=utf-8" };

// A file under `base` for a URL path, or null (nothing outside `base`).
function fileUnder(base, relative) {
  const file = path.resolve(base, "." + path.posix.normalize("/" + relative));
  return file === base || file.startsWith(base + path.sep) ? file : null;
}

// Routes: [url prefix, folder]; `html(text, url)` may rewrite each HTML page;
// `globalScript`: the plain-script build's file (made by the build), else it
// is made from the module on each request.
export function createServer({ routes = [], html = (text) => text, globalScript = null } = {}) {
  const table = [...routes, ["/lib/", path.join(root, "bridge/lib")], ["/", here]];
  return http.createServer((req, res) => {
    const url = new URL(req.url, "http://127.0.0.1");
    let pathname = decodeURIComponent(url.pathname);
    if (pathname.endsWith("/")) pathname += "index.html";
    let body = null;
    let file = null;
    if (pathname === "/lib/qrbank-ukey.global.js") {
      body = globalScript ? fs.readFileSync(globalScript)
        : scriptBuild(fs.readFileSync(path.join(root, "bridge/lib/qrbank-ukey.js"), "utf8"));
      file = pathname;
    } else {
      const route = table.find(([prefix]) => pathname.startsWith(prefix));
      file = route && fileUnder(route[1], pathname.slice(route[0].length));
      if (file && fs.existsSync(file) && fs.statSync(file).isFile()) body = fs.readFileSync(file);
    }
    if (body === null || file.includes(`${path.sep}node_modules${path.sep}`)) {
      res.writeHead(404, { "content-type": "text/plain" });
      res.end("not found");
      return;
    }
    const type = TYPES[path.extname(file)] || "application/octet-stream";
    if (type.startsWith("text/html")) body = html(body.toString("utf8"), url);
    res.writeHead(200, { "content-type": type, "cache-control": "no-store" });
    res.end(body);
  });
}

export function listen(server, port = 0) {
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => resolve(server.address().port));
  });
}

function option(args, name, fallback) {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
}

async function main(args) {
  const build = path.resolve(option(args, "--build", path.join(root, "build")));
  const port = await listen(createServer(), Number(option(args, "--port", "8000")));
  const address = `http://127.0.0.1:${port}/`;
  console.log(`demo bank page: ${address}`);
  const browser = option(args, "--browser", null);
  if (browser === null) return;
  if (browser !== "chromium") {
    console.error("--browser: only chromium is started from here; for Firefox run " +
                  "bash scripts/try-browser firefox demo/web (a private profile that knows the host)");
    process.exit(2);
  }
  const key = path.resolve(option(args, "--key", path.join(build, "bin/fixtures/demo.key")));
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "qrb-demo-"));
  fs.mkdirSync(path.join(profile, "NativeMessagingHosts"));
  fs.copyFileSync(path.join(build, "bridge/linux/chromium/com.qrbank.ukey.json"),
                  path.join(profile, "NativeMessagingHosts/com.qrbank.ukey.json"));
  // The development build of the extension (it serves http://127.0.0.1:8000)
  // where the build makes one, else the extension's folder as it is.
  const built = path.join(build, "bridge/extension/development");
  const extension = fs.existsSync(path.join(built, "manifest.json")) ? built : path.join(root, "bridge/extension");
  const child = spawn("chromium", [`--user-data-dir=${profile}`, `--load-extension=${extension}`,
                                   "--no-first-run", ...(process.getuid() === 0 ? ["--no-sandbox"] : []), address],
                      { stdio: "inherit", env: { ...process.env, QRB_VKEY_FILE: key } });
  child.on("exit", () => {
    fs.rmSync(profile, { recursive: true, force: true });
    process.exit(0);
  });
}

if (path.resolve(process.argv[1] || "") === path.resolve(new URL(import.meta.url).pathname)) {
  main(process.argv.slice(2)).catch((e) => { console.error(e.message); process.exit(1); });
}

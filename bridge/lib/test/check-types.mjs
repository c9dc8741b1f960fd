// qrbank-ukey.d.ts against the module: the same exported names, and a bank
// page's use of the library (types.ts) compiles under tsc --strict.
//
//   node check-types.mjs
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";

const here = path.dirname(new URL(import.meta.url).pathname);
const names = (text, pattern) => [...text.matchAll(pattern)].map((m) => m[1]).sort();
const module = names(fs.readFileSync(path.join(here, "../qrbank-ukey.js"), "utf8"),
                     /^export (?:const|function) ([A-Za-z_$][\w$]*)/gm);
const declared = names(fs.readFileSync(path.join(here, "../qrbank-ukey.d.ts"), "utf8"),
                       /^export declare (?:const|function) ([A-Za-z_$][\w$]*)/gm);
let failed = 0;
const same = JSON.stringify(module) === JSON.stringify(declared);
console.log(`${same ? "ok" : "FAIL"}: the declarations name the module's exports` +
            (same ? "" : `\n    module ${module.join(", ")}; declared ${declared.join(", ")}`));
if (!same) failed++;
try {
  execFileSync(process.execPath, [path.join(here, "node_modules/typescript/bin/tsc"), "-p", path.join(here, "tsconfig.json")],
               { stdio: "pipe", encoding: "utf8" });
  console.log("ok: a bank page's use of the library compiles against the declarations");
} catch (e) {
  console.log(`FAIL: a bank page's use of the library compiles against the declarations\n${e.stdout}${e.stderr}`);
  failed++;
}
console.log(`${2 - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);

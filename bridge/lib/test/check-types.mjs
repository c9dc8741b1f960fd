// qrbank-ukey.d.ts against the module: the same exported names, and a bank
// page's use of the library (types.ts) compiles under tsc --strict. The
// declared answer of each of the twelve methods, and the kind the page
// script stand-in key answers (standins/key-model.js), against the method
// table of docs/methods.md, which the suite checks against the built
// plug-in's own table (tests/plugin/methods_reference_test.cpp).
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

// The reference's table: | `Name` | exactly N / any | int|bool|string | ...
const reference = new Map();
const doc = fs.readFileSync(path.join(here, "../../../docs/methods.md"), "utf8");
const table = doc.slice(doc.indexOf("<!-- method-table -->"), doc.indexOf("<!-- /method-table -->"));
for (const m of table.matchAll(/^\| `(\w+)` \| (?:exactly (\d+)|any) \| (int|bool|string) \|/gm)) {
  reference.set(m[1], { args: m[2] === undefined ? 0 : Number(m[2]), kind: m[3] });
}
const tsKind = { int: "number", bool: "boolean", string: "string" };
const jsKind = { int: "number", bool: "boolean", string: "string" };
const dts = fs.readFileSync(path.join(here, "../qrbank-ukey.d.ts"), "utf8");
const ukeyBody = dts.slice(dts.indexOf("export interface UKey {"));
const declaredAnswer = (name) => {
  const m = new RegExp(`^\\s*${name}\\([^)]*\\): Promise<([^>]+)>;`, "m").exec(ukeyBody);
  return m ? m[1] : null;
};
const model = { window: {} };
new Function("window", fs.readFileSync(path.join(here, "standins/key-model.js"), "utf8"))(model.window);
const wrongKinds = [];
for (const [name, { args, kind }] of reference) {
  const declared = declaredAnswer(name);
  if (declared !== tsKind[kind]) wrongKinds.push(`${name}: declared Promise<${declared}>, the plug-in answers ${kind}`);
  for (const key of ["present", "absent", "several"]) {
    const answer = model.window.QRBStandinKey.answer(key, name, Array(args).fill(null));
    if (answer.refused || typeof answer.value !== jsKind[kind]) {
      wrongKinds.push(`${name}: the stand-in key (${key}) answers ${answer.refused ? "a script error" : typeof answer.value}, ` +
                      `the plug-in answers ${kind}`);
    }
  }
}
const kindsOk = reference.size === 12 && wrongKinds.length === 0;
console.log(`${kindsOk ? "ok" : "FAIL"}: the declarations and the stand-in key answer the kinds of the method table` +
            (kindsOk ? "" : `\n    ${reference.size} methods in the table; ${wrongKinds.join("\n    ")}`));
if (!kindsOk) failed++;

try {
  execFileSync(process.execPath, [path.join(here, "node_modules/typescript/bin/tsc"), "-p", path.join(here, "tsconfig.json")],
               { stdio: "pipe", encoding: "utf8" });
  console.log("ok: a bank page's use of the library compiles against the declarations");
} catch (e) {
  console.log(`FAIL: a bank page's use of the library compiles against the declarations\n${e.stdout}${e.stderr}`);
  failed++;
}
console.log(`${3 - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);

// Makes the plain-script build of the page library from the ES module, for
// pages that load no modules: the same code inside one function, its
// exports gathered on one global, QRBankUKeyLib (window.QRBankUKey belongs
// to the extension's page script).
//
//   node build-script.mjs [qrbank-ukey.js] OUTPUT
import fs from "node:fs";
import path from "node:path";

export const GLOBAL_NAME = "QRBankUKeyLib";

export function scriptBuild(source, from = "qrbank-ukey.js") {
  const names = [];
  const body = source.replace(/^export (const|function) ([A-Za-z_$][\w$]*)/gm, (all, kind, name) => {
    names.push(name);
    return `${kind} ${name}`;
  });
  const leftover = /^\s*(export|import)\b.*$/m.exec(body);
  if (leftover) throw new Error(`${from}: cannot turn into a plain script: ${leftover[0].trim()}`);
  if (names.length === 0) throw new Error(`${from}: no exports`);
  const exported = names.map((n) => `${n}: ${n}`).join(", ");
  return `// Made from ${from} by build-script.mjs: edit the module, not this file.\n` +
    `(function () {\n"use strict";\n${body}\n` +
    `Object.defineProperty(window, "${GLOBAL_NAME}", { value: Object.freeze({ ${exported} }) });\n}());\n`;
}

if (process.argv[1] && path.resolve(process.argv[1]) === path.resolve(new URL(import.meta.url).pathname)) {
  const args = process.argv.slice(2);
  const input = args.length > 1 ? args[0] : new URL("qrbank-ukey.js", import.meta.url).pathname;
  const output = args[args.length - 1];
  if (!output) {
    console.error("usage: node build-script.mjs [qrbank-ukey.js] OUTPUT");
    process.exit(2);
  }
  fs.mkdirSync(path.dirname(path.resolve(output)), { recursive: true });
  fs.writeFileSync(output, scriptBuild(fs.readFileSync(input, "utf8"), path.basename(input)));
}

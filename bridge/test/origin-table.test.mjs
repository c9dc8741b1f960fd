// The extension's served-origin check, called directly with senders as the
// browsers give them: an origin is served only when it is one of the
// configured origins exactly. An origin that extends a configured one as a
// string (another port that begins with the same digits, a longer host), or
// that a configured one extends, is refused with ORIGIN_REFUSED.
//   node --test bridge/test/origin-table.test.mjs
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import vm from "node:vm";

const extension = new URL("../extension/", import.meta.url);
const EXTENSION_ID = "qrbank-extension-id";

// origins.js and errors.js as the background loads them, over a config of
// the case's own.
function loadCheck(origins, development) {
  const context = { URL, chrome: { runtime: { id: EXTENSION_ID } } };
  context.self = context;
  context.QRB_CONFIG = Object.freeze({ origins: Object.freeze(origins), development });
  vm.createContext(context);
  for (const file of ["errors.js", "origins.js"])
    vm.runInContext(readFileSync(new URL(file, extension), "utf8"), context, { filename: file });
  return context.qrbRefusal;
}

// The two ways a sender comes: Chromium gives sender.origin; Firefox does
// not, and the content script's reading of the document's origin stands in.
const senderForms = {
  "with sender.origin": (origin) => ({
    sender: { id: EXTENSION_ID, url: `${origin}/login`, frameId: 0, origin },
    intro: { origin, top: true, openedByOther: false },
  }),
  "without sender.origin": (origin) => ({
    sender: { id: EXTENSION_ID, url: `${origin}/login`, frameId: 0 },
    intro: { origin, top: true, openedByOther: false },
  }),
};

const cases = [
  // configured, asked, served
  [["https://host"], "https://host", true],
  [["https://host"], "https://host:8443", false],
  [["https://host:8443"], "https://host:8443", true],
  [["https://host:8443"], "https://host:84", false],
  [["https://host:800"], "https://host:8000", false],
  [["https://host:800"], "https://host:800", true],
  [["https://ebank.example"], "https://ebank.example.evil", false],
  [["https://ebank.example"], "https://ebank.exampl", false],
  [["https://bank.example", "https://host:800"], "https://host:8000", false],
  [["https://bank.example", "https://host:800"], "https://host:800", true],
  [["https://ebank.example", "http://127.0.0.1:800"], "http://127.0.0.1:8000", false, true],
  [["https://ebank.example", "http://127.0.0.1:800"], "http://127.0.0.1:800", true, true],
  [["https://ebank.example", "http://127.0.0.1:8000"], "http://127.0.0.1:80000", false, true],
];

for (const [form, make] of Object.entries(senderForms)) {
  test(`served origins are matched exactly (${form})`, () => {
    for (const [configured, asked, served, development = false] of cases) {
      const refusal = loadCheck(configured, development);
      const { sender, intro } = make(asked);
      const answer = refusal(sender, intro);
      const what = `${asked} with ${configured.join(", ")} configured`;
      if (served) assert.equal(answer, null, `${what}: refused (${answer && answer.message})`);
      else assert.equal(answer && answer.code, "ORIGIN_REFUSED", `${what}: served`);
    }
  });
}

// A page's own script cannot change the sender the browser reports; it can
// spoil what the content script read. A document of an extended origin that
// claims a configured one is refused as well.
test("an extended origin that claims a configured one is refused", () => {
  const refusal = loadCheck(["https://host:800"], false);
  const forged = [
    { sender: { id: EXTENSION_ID, url: "https://host:8000/login", frameId: 0, origin: "https://host:8000" },
      intro: { origin: "https://host:800", top: true, openedByOther: false } },
    { sender: { id: EXTENSION_ID, url: "https://host:8000/login", frameId: 0 },
      intro: { origin: "https://host:800", top: true, openedByOther: false } },
    { sender: { id: EXTENSION_ID, url: "https://host:8000/login", frameId: 0, origin: "https://host:800" },
      intro: { origin: "https://host:800", top: true, openedByOther: false } },
  ];
  for (const { sender, intro } of forged) {
    const answer = refusal(sender, intro);
    assert.equal(answer && answer.code, "ORIGIN_REFUSED", JSON.stringify({ sender, intro }));
  }
});

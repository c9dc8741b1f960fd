// The demo bank page: finds the UKey through the page library, shows the
// channel and versions, the key, its certificates and a PIN check, and for
// whatever is missing tells the customer what to do.
import { connect } from "./lib/qrbank-ukey.js";
import { ADVICE, adviceFor, CHANNELS, KEY_STATES } from "./texts.js";

// The kinds GetCertSnNew names; GetCertDN and the dates describe the first
// certificate the plug-in finds, in the order SM2Sign, RSA2048, RSA1024, SM2Enc.
const KINDS = ["SM2Sign", "SM2Enc", "RSA2048", "RSA1024"];
const FIRST_ORDER = ["SM2Sign", "RSA2048", "RSA1024", "SM2Enc"];

// The key's own PIN state (through the extension) when it needs a word.
const PIN_ADVICE = { locked: "PIN_LOCKED", finalTry: "PIN_FINAL_TRY", countLow: "PIN_COUNT_LOW" };

const $ = (id) => document.getElementById(id);
let ukey = null;

function bilingual(element, texts) {
  element.textContent = "";
  for (const lang of ["zh", "en"]) {
    const span = document.createElement("span");
    span.lang = lang;
    span.textContent = texts[lang];
    element.append(span, " ");
  }
}

function advise(key) {
  $("advice").dataset.advice = key;
  $("advice-zh").textContent = ADVICE[key].zh;
  $("advice-en").textContent = ADVICE[key].en;
}

function showVersions(found) {
  bilingual($("channel"), CHANNELS[found.channel || "none"]);
  $("version-extension").textContent = found.extension || "–";
  $("version-host").textContent = found.host || "–";
  $("version-plugin").textContent = found.plugin || "–";
  const protocol = found.protocol || found.extensionProtocol || "–";
  // A mismatch names both sides' protocols.
  $("version-protocol").textContent = found.hostProtocol && found.hostProtocol !== protocol
    ? `扩展 extension ${protocol} · 助手程序 host ${found.hostProtocol}` : protocol;
}

// "20260101000000" -> "2026-01-01 00:00:00"
function formatDate(text) {
  const m = /^(\d{4})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})$/.exec(text);
  return m ? `${m[1]}-${m[2]}-${m[3]} ${m[4]}:${m[5]}:${m[6]}` : text || "–";
}

function showSections(keyPresent) {
  for (const id of ["cert-section", "pin-section", "init-section"]) $(id).hidden = !keyPresent;
}

function fail(error) {
  document.body.dataset.state = `error:${error.code}`;
  advise(adviceFor(error));
  showSections(false);
}

async function showCertificates() {
  const serials = {};
  for (const kind of KINDS) serials[kind] = await ukey.GetCertSnNew(kind);
  const first = FIRST_ORDER.find((kind) => serials[kind]);
  const dn = first ? await ukey.GetCertDN() : "";
  const begin = first ? await ukey.GetCertBeginDate() : "";
  const end = first ? await ukey.GetCertEndDate() : "";
  const body = $("certs").tBodies[0];
  body.textContent = "";
  for (const kind of KINDS) {
    const row = body.insertRow();
    row.dataset.kind = kind;
    const cells = [kind, serials[kind] || "–", kind === first ? dn : "", kind === first ? formatDate(begin) : "",
                   kind === first ? formatDate(end) : ""];
    for (const text of cells) row.insertCell().textContent = text;
  }
}

// The page follows the key: each change the bridge reports (pushed by the
// extension's host, or polled through NPAPI) checks again, one check at a
// time, so no page polls the key by itself.
let following = null;
let changedMeanwhile = false;
function onKeyChange() {
  if (following) { changedMeanwhile = true; return; }
  following = check().finally(() => {
    following = null;
    if (changedMeanwhile) { changedMeanwhile = false; onKeyChange(); }
  });
}

async function check() {
  document.body.dataset.state = "connecting";
  try {
    if (!ukey) {
      ukey = await connect({ timeout: 10000 });
      ukey.addEventListener("keychange", onKeyChange);
    }
  } catch (error) {
    showVersions(Object.assign({ channel: null }, error.detail || {}));
    fail(error);
    return;
  }
  try {
    const status = await ukey.status();
    showVersions(status);
    bilingual($("key-state"), KEY_STATES[status.key]);
    $("key-serial").textContent = "–";
    if (status.code === "MIDDLEWARE_MISSING") {
      showSections(false);
      document.body.dataset.state = "middleware-missing";
      advise("MIDDLEWARE_MISSING");
      return;
    }
    if (status.key !== "present") {
      showSections(false);
      document.body.dataset.state = status.key === "several" ? "key-several" : "key-absent";
      advise(status.key === "several" ? "KEY_SEVERAL" : "KEY_ABSENT");
      return;
    }
    $("key-serial").textContent = await ukey.GetUsbkeySN();
    await showCertificates();
    showSections(true);
    document.body.dataset.state = "key-present";
    document.body.dataset.pin = status.pin || "";
    advise(PIN_ADVICE[status.pin] || "KEY_PRESENT");
  } catch (error) {
    fail(error);
    if (ukey) ukey.removeEventListener("keychange", onKeyChange);
    ukey = null;  // the next check starts again with the handshake
  }
}

function result(element, kind, key) {
  element.dataset.result = kind;
  bilingual(element, ADVICE[key]);
}

$("recheck").addEventListener("click", () => { check(); });

$("pin-form").addEventListener("submit", async (event) => {
  event.preventDefault();
  const element = $("pin-result");
  delete element.dataset.result;
  const pin = $("pin").value;
  $("pin").value = "";
  try {
    const right = await ukey.VeryfyUserPin(pin);
    result(element, right ? "right" : "wrong", right ? "PIN_RIGHT" : "PIN_WRONG");
  } catch (error) {
    result(element, "error", adviceFor(error));
  }
});

// The PIN is typed in the extension's own window, out of this page's reach;
// where there is none (the NPAPI plug-in), the page's own form below.
$("pin-window").addEventListener("click", async () => {
  const element = $("pin-result");
  delete element.dataset.result;
  try {
    const right = await ukey.verifyPinInWindow();
    result(element, right ? "right" : "wrong", right ? "PIN_RIGHT" : "PIN_WRONG");
  } catch (error) {
    if (error.code === "PIN_WINDOW_UNAVAILABLE") {
      $("pin-window").hidden = true;
      $("pin").focus();
      return;
    }
    result(element, error.code === "USER_DECLINED" ? "declined" : "error", adviceFor(error));
  }
});

$("init").addEventListener("click", async () => {
  const element = $("init-result");
  delete element.dataset.result;
  try {
    const done = await ukey.KeyInit(null);
    result(element, done === 1 ? "done" : "failed", done === 1 ? "INIT_DONE" : "INIT_FAILED");
  } catch (error) {
    result(element, error.code === "USER_DECLINED" ? "declined" : "error", adviceFor(error));
  }
});

check();

// The extension's service worker (Firefox: its background scripts): serves
// the calls of the pages the configuration names, one native port for all
// of them. Each page call arrives as { pageId, method, args } and gets
// exactly one answer { pageId, value } or { pageId, error: { code, message,
// detail? } }.
if (typeof importScripts === "function") {
  importScripts("config.js", "errors.js", "methods.js", "native.js", "origins.js",
                "consent-window.js", "pin-guard.js", "pin-window.js", "key-events.js", "host-keeper.js");
}

const QRB_REQUEST_LIMIT = 64 * 1024;   // bytes of a page call, as the host's frame limit
const QRB_PAGE_CALLS = 8;              // calls one page may have waiting; more are refused BUSY
const own = (table, name) => Object.prototype.hasOwnProperty.call(table, name);

function frameSize(request) {
  return new TextEncoder().encode(JSON.stringify(request)).length;
}

// The host's answer to one call, as { value } or { error }.
function valueOf(outcome) {
  if (outcome.error) return { error: outcome.error };
  return { value: outcome.reply.value };
}

// Whether a PIN call that answered false spent one of the key's tries: the
// key's own word where the host reports it (its "key" member), else every
// false counts.
function qrbWrongPin(reply) {
  if (reply.key && typeof reply.key.wrongPin === "boolean") return reply.key.wrongPin;
  return reply.value === false;
}

// The key's state for status(): { keyState, module: "loaded"|"missing"|null,
// pin: "ok"|"countLow"|"finalTry"|"locked"|null }. A host without the report
// gives GetUsbkeyState's answer alone.
async function keyStatus(page) {
  const outcome = await qrbNative.call("report", [], undefined, page);
  if (outcome.reply && outcome.reply.type === "report" && outcome.reply.value) {
    const v = outcome.reply.value;
    return { value: { keyState: v.keyState ?? null, module: v.module ?? null, pin: v.pin ?? null } };
  }
  if (outcome.error && outcome.error.code !== "BAD_REQUEST" && outcome.error.code !== "SCRIPT_ERROR") return outcome;
  const state = await qrbNative.call("GetUsbkeyState", [], undefined, page);
  return state.error ? state : { value: { keyState: state.reply.value, module: null, pin: null } };
}

// The guard's count after a PIN call that started at `before`: the try was
// counted before it was sent, so only an answer undoes it. The right PIN
// clears the count; a false that the key did not count as a wrong PIN, and
// a refusal that never reached the key, leave it where it was; anything
// else (no answer in time, the host or its port gone) keeps the try, since
// the host may still try the PIN.
const QRB_NOT_SENT = new Set(["PIN_LOCKED", "KEY_CHANGED", "SCRIPT_ERROR", "BAD_REQUEST", "TOO_LARGE", "PLUGIN_MISSING",
                              "HOST_MISSING", "VERSION_MISMATCH", "USER_DECLINED"]);
function qrbCountAfter(outcome, before) {
  if (outcome.reply) {
    if (outcome.reply.value === true) return 0;
    return before + (qrbWrongPin(outcome.reply) ? 1 : 0);
  }
  return outcome.error && QRB_NOT_SENT.has(outcome.error.code) ? before : before + 1;
}

// The one key's serial and PIN state for the guard, from the host's report;
// a host without it gives the serial alone. { serial, pin } or { error }.
async function qrbKeyFacts(page) {
  const report = await qrbNative.call("report", [], undefined, page);
  if (report.reply && report.reply.type === "report" && report.reply.value) {
    const v = report.reply.value;
    if (v.module !== null && v.module !== undefined) {
      return { serial: v.keys === 1 ? String(v.serial ?? "") : "", pin: v.pin ?? null,
               pinLength: v.keys === 1 && v.pinLength && typeof v.pinLength === "object" ? v.pinLength : null };
    }
  } else if (report.error && report.error.code !== "BAD_REQUEST" && report.error.code !== "SCRIPT_ERROR") {
    return report;
  }
  const sn = await qrbNative.call("GetUsbkeySN", [], undefined, page);
  return sn.error ? sn : { serial: String(sn.reply.value), pin: null };
}

// The user confirmed for the key they saw: a call made after a consent
// window carries that key's serial ("" for no key), and the host runs it
// only while that key is the one present. Another key present declines.
const qrbForKey = (serial) => ({ serial });
function qrbKeySwapped(outcome) {
  if (!outcome.error || outcome.error.code !== "KEY_CHANGED") return outcome;
  return { error: qrbError("USER_DECLINED", "another key is present than the one the user confirmed for") };
}

// KeyInit and Uninst run only after the user confirms; KeyInit for the key
// the window named.
async function consentedCall(asker, origin, method, args) {
  const key = method === "KeyInit" ? await qrbKeyFacts(asker) : { serial: "" };
  if (key.error) return key;
  const about = { serial: key.serial, chosenPin: method === "KeyInit" && typeof args[0] === "string" && args[0] !== "" };
  if (!(await qrbConsent.ask(origin, method, about, asker))) {
    return { error: qrbError("USER_DECLINED", `the user did not confirm ${method}`) };
  }
  return qrbKeySwapped(await qrbNative.call(method, args, method === "KeyInit" ? qrbForKey(key.serial) : undefined, asker));
}

// A PIN try asks the user first once the extension counted QRB_FREE_PIN_TRIES
// wrong PINs in a row on this key, or whenever the key's own flags say
// tries were spent (on this computer or another).
async function guardedPinCall(asker, origin, method, args) {
  return qrbPinGuard.serialize(async () => {
    const key = await qrbKeyFacts(asker);
    if (key.error) return key;
    const serial = key.serial;
    const wrong = serial ? await qrbPinGuard.wrong(serial) : 0;
    const spent = key.pin === "countLow" || key.pin === "finalTry";
    if ((wrong >= QRB_FREE_PIN_TRIES || spent) &&
        !(await qrbConsent.ask(origin, method, { wrong, pin: key.pin, serial }, asker))) {
      return { error: qrbError("USER_DECLINED", "the user did not confirm another PIN try") };
    }
    if (serial) await qrbPinGuard.setWrong(serial, wrong + 1);   // counted before it is sent: fails closed
    const outcome = qrbKeySwapped(await qrbNative.call(method, args, qrbForKey(serial), asker));
    if (serial) await qrbPinGuard.setWrong(serial, qrbCountAfter(outcome, wrong));
    return outcome;
  });
}

async function serve(asker, origin, method, rawArgs) {
  if (method === "hello") {
    const outcome = await qrbNative.hello();
    return outcome.hello ? { value: outcome.hello } : { error: outcome.error || outcome.legacy };
  }
  if (method === "keyStatus") {
    const unservable = await qrbNative.unservable();
    return unservable ? { error: unservable } : keyStatus(asker);
  }
  if (own(QRB_PIN_WINDOWS, method)) {
    if (!Array.isArray(rawArgs) || rawArgs.length !== 0) return { error: qrbError("SCRIPT_ERROR", `${method} takes no arguments`) };
    const unservable = await qrbNative.unservable();
    return unservable ? { error: unservable } : valueOf(await qrbPinWindowCall(asker, origin, method));
  }
  if (!own(QRB_METHODS, method)) return { error: qrbError("BAD_REQUEST", `no method ${method}`) };
  const args = qrbMethodArgs(method, rawArgs);
  if (!args) return { error: qrbError("SCRIPT_ERROR", `${method}: wrong arguments`) };
  if (own(QRB_PIN_TRIES, method) && !QRB_CONFIG.pagePins) {
    return { error: qrbError("PIN_WINDOW_REQUIRED", `${method}: this build takes PINs only in its own window`) };
  }
  const unservable = await qrbNative.unservable();   // no window for a call that cannot run
  if (unservable) return { error: unservable };
  if (own(QRB_CONSENT, method)) return valueOf(await consentedCall(asker, origin, method, args));
  if (own(QRB_PIN_TRIES, method)) return valueOf(await guardedPinCall(asker, origin, method, args));
  return valueOf(await qrbNative.call(method, args, undefined, asker));
}

chrome.runtime.onConnect.addListener((port) => {
  if (port.name !== "qrbank-ukey") return;
  let refusal = qrbError("ORIGIN_REFUSED", "the page did not introduce itself");
  let origin = null;
  let introduced = false;
  let connected = true;
  let waiting = 0;   // this page's calls not yet answered
  port.onDisconnect.addListener(() => {
    connected = false;
    qrbKeyEvents.forget(port);
    qrbHostKeeper.closed(port);
  });
  const answer = (pageId, result) => {
    if (connected) port.postMessage({ pageId, ...result });
  };
  port.onMessage.addListener((message) => {
    if (!message || typeof message !== "object") return;
    if (!introduced && message.intro) {
      introduced = true;
      refusal = qrbRefusal(port.sender, message.intro);
      origin = refusal ? null : message.intro.origin;
      if (!refusal) qrbHostKeeper.served(port);
      return;
    }
    // A served page starts or stops listening for key changes.
    if (typeof message.watch === "boolean") {
      if (!refusal) qrbKeyEvents.listen(port, message.watch);
      return;
    }
    const pageId = message.pageId;
    if (!Number.isSafeInteger(pageId)) return;   // nothing to answer to
    if (refusal) return answer(pageId, { error: refusal });
    if (frameSize(message) > QRB_REQUEST_LIMIT) {
      return answer(pageId, { error: qrbError("TOO_LARGE", "the call is larger than 64 KiB") });
    }
    if (typeof message.method !== "string" || !Array.isArray(message.args)) {
      return answer(pageId, { error: qrbError("BAD_REQUEST", "a call needs a method and its arguments") });
    }
    if (waiting >= QRB_PAGE_CALLS) {
      return answer(pageId, { error: qrbError("BUSY", `this page already has ${QRB_PAGE_CALLS} calls waiting`) });
    }
    waiting++;
    serve(port, origin, message.method, message.args)
      .catch((e) => ({ error: qrbError("HOST_FAILED", String(e && e.message)) }))
      .then((result) => { waiting--; answer(pageId, result); });
  });
});

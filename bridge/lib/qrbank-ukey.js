// QRBank UKey page library: one API for the bank's pages, whichever way the
// browser reaches the key.
//
//   import { connect } from "./qrbank-ukey.js";
//   const ukey = await connect({ timeout: 5000 });
//   const serial = await ukey.GetUsbkeySN();
//
// Two channels give the same twelve methods:
// - the browser extension, whose page script defines window.QRBankUKey and
//   talks to the native messaging host (which loads npTVAPIForQRBank.dll);
// - the NPAPI plug-in itself, in browsers that still load it: the library
//   embeds <object type="application/npTVAPIForQRBank"> and calls the
//   scriptable object's methods.
// The extension wins where both exist. Every method returns a Promise of the
// value the NPAPI method returns (number, boolean or string). Every failure
// is an Error named "QRBankUKeyError" with a `code` from CODES, decided in
// one place (classify below) and never from a browser's message text.
//
// The code keeps to what NPAPI-era browsers run (Promises, const/let, arrow
// functions; no async functions, classes or spread), because the plain-script
// build made from this file (build-script.mjs) is for exactly those pages.

export const PROTOCOL = "1.0";
export const MIME_TYPE = "application/npTVAPIForQRBank";

export const METHODS = Object.freeze([
  "GetUsbkeyState", "GetUsbkeySN", "GetCertDN", "GetCertSn", "GetCertSnNew",
  "GetCertBeginDate", "GetCertEndDate", "VeryfyUserPin", "ChangeUserPin",
  "KeyInit", "Uninst", "GetCtrlVersion",
]);

export const CODES = Object.freeze({
  EXTENSION_MISSING: "EXTENSION_MISSING",
  HOST_MISSING: "HOST_MISSING",
  HOST_FAILED: "HOST_FAILED",
  PLUGIN_MISSING: "PLUGIN_MISSING",
  VERSION_MISMATCH: "VERSION_MISMATCH",
  ORIGIN_REFUSED: "ORIGIN_REFUSED",
  USER_DECLINED: "USER_DECLINED",
  TIMEOUT: "TIMEOUT",
  SCRIPT_ERROR: "SCRIPT_ERROR",
  BAD_REQUEST: "BAD_REQUEST",
  TOO_LARGE: "TOO_LARGE",
  PIN_LOCKED: "PIN_LOCKED",
  BUSY: "BUSY",
  MIDDLEWARE_MISSING: "MIDDLEWARE_MISSING",
  PIN_WINDOW_REQUIRED: "PIN_WINDOW_REQUIRED",
  PIN_WINDOW_UNAVAILABLE: "PIN_WINDOW_UNAVAILABLE",
});

// The library's own words for each code (support pages show their own texts).
const MESSAGES = {
  EXTENSION_MISSING: "Neither the QRBank UKey extension nor the NPAPI plug-in is in this browser",
  HOST_MISSING: "The QRBank UKey native host is not installed",
  HOST_FAILED: "The QRBank UKey native host ended",
  PLUGIN_MISSING: "The native host runs but cannot load npTVAPIForQRBank.dll",
  VERSION_MISMATCH: "The parts of QRBank UKey speak different protocol versions",
  ORIGIN_REFUSED: "The QRBank UKey extension does not serve this page's origin",
  USER_DECLINED: "The user declined the operation",
  TIMEOUT: "No answer in time",
  SCRIPT_ERROR: "The plug-in refused the call",
  BAD_REQUEST: "The request was malformed",
  TOO_LARGE: "The request was too large",
  PIN_LOCKED: "The key's PIN is locked after too many wrong PINs",
  BUSY: "This page already has the most calls waiting that it may have",
  MIDDLEWARE_MISSING: "The key's middleware (its Cryptoki module) is not installed",
  PIN_WINDOW_REQUIRED: "This browser's extension takes the PIN only in its own window (verifyPinInWindow, changePinInWindow)",
  PIN_WINDOW_UNAVAILABLE: "No PIN window here (the NPAPI plug-in, or an older extension): ask for the PIN in the page",
};

// The PIN typed in the extension's own window: the page's method name and
// the extension's.
const PIN_WINDOW_METHODS = ["verifyPinInWindow", "changePinInWindow"];

// GetUsbkeyState's answer: 2 no key, 3 one key, 4 two or more.
const KEY_STATES = { 2: "absent", 3: "present", 4: "several" };
// The one key's PIN state, from its own flags (through the extension only).
const PIN_STATES = ["ok", "countLow", "finalTry", "locked"];

function ukeyError(code, detail) {
  const error = new Error(MESSAGES[code]);
  error.name = "QRBankUKeyError";
  error.code = code;
  if (detail) error.detail = detail;
  return error;
}

// The one place that decides a failure's code. `reason` is what a channel
// threw or rejected with; `fallback` is the code for a reason that carries
// none of ours. A plug-in call that throws is always SCRIPT_ERROR (the NPAPI
// object's invoke answered false); the extension's errors carry their code.
function classify(channel, reason, fallback) {
  if (channel === "npapi") return ukeyError(CODES.SCRIPT_ERROR);
  const code = reason && typeof reason.code === "string" && CODES.hasOwnProperty(reason.code)
    ? reason.code : fallback;
  const detail = reason && reason.detail && typeof reason.detail === "object" ? reason.detail : undefined;
  return ukeyError(code, detail ? Object.assign({}, detail) : undefined);
}

function major(version) {
  const match = /^(\d+)\.\d+$/.exec(String(version));
  return match ? Number(match[1]) : NaN;
}

// Resolves with the value, or rejects with TIMEOUT after `ms` (0: no limit).
function withTimeout(promise, ms) {
  if (!(ms > 0)) return promise;
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(ukeyError(CODES.TIMEOUT)), ms);
    promise.then((value) => { clearTimeout(timer); resolve(value); },
                 (reason) => { clearTimeout(timer); reject(reason); });
  });
}

function scriptable(element) {
  try {
    void element.offsetWidth;  // lays the object out, which instantiates the plug-in
    return METHODS.every((name) => typeof element[name] === "function");
  } catch (e) {
    return false;
  }
}

// Embeds the plug-in out of sight (once a page: a later connect uses the
// same instance) and answers its element when the browser gave it a
// scriptable object with the twelve methods, else removes it.
function embedPlugin() {
  const embedded = document.querySelector("object[data-qrbank-ukey]");
  if (embedded && scriptable(embedded)) return embedded;
  const element = document.createElement("object");
  element.setAttribute("data-qrbank-ukey", "");
  element.type = MIME_TYPE;
  element.width = "1";
  element.height = "1";
  element.setAttribute("aria-hidden", "true");
  // Off screen rather than display:none: browsers instantiate no plug-in
  // for an object that takes no layout box.
  element.style.cssText = "position:absolute;left:-10000px;top:0;width:1px;height:1px";
  (document.body || document.documentElement).appendChild(element);
  if (scriptable(element)) return element;
  element.parentNode.removeChild(element);
  return null;
}

// How long after the page's load event the extension may still appear (its
// page script, put in at document start, has normally run by then).
const LOAD_GRACE_MS = 2000;

// Finds the channel: the extension's object if it is there or appears
// before `timeout` ms; otherwise, once the page has loaded, the plug-in; with
// neither, EXTENSION_MISSING at the timeout or LOAD_GRACE_MS after the load
// event, whichever comes first.
function findChannel(timeout) {
  return new Promise((resolve, reject) => {
    let done = false;
    let timer = null;
    const finish = (settle, value) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      window.removeEventListener("qrbankukeyready", onReady);
      window.removeEventListener("load", onLoad);
      settle(value);
    };
    const extension = () => {
      if (!window.QRBankUKey) return false;
      finish(resolve, { channel: "extension", api: window.QRBankUKey });
      return true;
    };
    const onReady = () => { extension(); };
    const missing = () => {
      if (!extension()) finish(reject, ukeyError(CODES.EXTENSION_MISSING));
    };
    const started = Date.now();
    const onLoad = () => {
      if (extension() || done) return;
      const element = embedPlugin();
      if (element) {
        finish(resolve, { channel: "npapi", element });
        return;
      }
      clearTimeout(timer);
      timer = setTimeout(missing, Math.max(0, Math.min(timeout - (Date.now() - started), LOAD_GRACE_MS)));
    };
    if (extension()) return;
    window.addEventListener("qrbankukeyready", onReady);
    timer = setTimeout(missing, timeout);
    if (document.readyState === "complete") onLoad();
    else window.addEventListener("load", onLoad);
  });
}

// The extension's handshake: hello() first, with the protocol majors
// compared; answers the versions it reported.
function handshake(api, timeout) {
  if (typeof api.hello !== "function") {
    // An extension from before the handshake: it cannot say what it speaks.
    return Promise.reject(ukeyError(CODES.VERSION_MISMATCH, {
      libraryProtocol: PROTOCOL, extensionProtocol: null, extension: null, host: null, plugin: null,
      update: "extension" }));
  }
  let answer;
  try {
    answer = Promise.resolve(api.hello());
  } catch (e) {
    answer = Promise.reject(e);
  }
  return withTimeout(answer, timeout).then((info) => {
    info = info || {};
    const versions = { protocol: info.protocol === undefined ? null : info.protocol,
                       extension: info.extension || null, host: info.host || null,
                       plugin: info.plugin || null, pluginLoaded: info.pluginLoaded === true };
    const ours = major(PROTOCOL);
    const theirs = major(versions.protocol);
    if (theirs !== ours) {
      throw ukeyError(CODES.VERSION_MISMATCH, {
        libraryProtocol: PROTOCOL, extensionProtocol: versions.protocol, extension: versions.extension,
        host: versions.host, plugin: versions.plugin,
        // The part with the older major needs the update; an unreadable one is the extension's.
        update: theirs > ours ? "library" : "extension" });
    }
    if (!versions.pluginLoaded) {
      throw ukeyError(CODES.PLUGIN_MISSING, {
        protocol: versions.protocol, extension: versions.extension, host: versions.host, plugin: versions.plugin,
        problem: typeof info.problem === "string" ? info.problem : null });
    }
    return versions;
  }, (reason) => {
    throw classify("extension", reason, CODES.HOST_FAILED);
  });
}

function callExtension(api, name, args, callTimeout) {
  let answer;
  try {
    answer = Promise.resolve(api[name].apply(api, args));
  } catch (e) {
    answer = Promise.reject(e);
  }
  return withTimeout(answer.then(null, (reason) => {
    throw classify("extension", reason, CODES.SCRIPT_ERROR);
  }), callTimeout);
}

function callPlugin(element, name, args) {
  return new Promise((resolve, reject) => {
    let value;
    try {
      value = element[name].apply(element, args);
    } catch (e) {
      reject(classify("npapi", e));
      return;
    }
    resolve(value);
  });
}

// How often the library asks the key when no extension tells it of changes.
export const KEY_POLL_MS = 500;

// keychange listeners where nothing pushes changes (NPAPI, or an extension
// without events): the key's state and serial asked every KEY_POLL_MS while
// some listener is there; each difference from the last answer is one event.
function keyPoller(ukey) {
  const listeners = [];
  let timer = null;
  let last = null;   // { state, serial } of the last poll
  let asking = false;
  function poll() {
    if (asking) return;
    asking = true;
    Promise.all([ukey.GetUsbkeyState(), ukey.GetUsbkeySN()]).then((answer) => {
      asking = false;
      const now = { state: answer[0], serial: String(answer[1]) };
      const before = last;
      last = now;
      if (!before || (before.state === now.state && before.serial === now.serial)) return;
      const event = Object.freeze({ type: "keychange", detail: Object.freeze(now) });
      listeners.slice().forEach((listener) => {
        if (listeners.indexOf(listener) < 0) return;
        try { listener.call(ukey, event); } catch (e) { setTimeout(() => { throw e; }, 0); }
      });
    }, () => { asking = false; });
  }
  return {
    add(listener) {
      if (listeners.indexOf(listener) >= 0) return;
      listeners.push(listener);
      if (!timer) { last = null; poll(); timer = setInterval(poll, KEY_POLL_MS); }
    },
    remove(listener) {
      const at = listeners.indexOf(listener);
      if (at >= 0) listeners.splice(at, 1);
      if (!listeners.length && timer) { clearInterval(timer); timer = null; }
    },
  };
}

function makeConnection(found, versions, callTimeout) {
  const ukey = { channel: found.channel,
                 versions: Object.freeze({ protocol: versions.protocol, extension: versions.extension,
                                           host: versions.host, plugin: versions.plugin }) };
  METHODS.forEach((name) => {
    ukey[name] = function () {
      const args = Array.prototype.slice.call(arguments);
      return found.channel === "extension" ? callExtension(found.api, name, args, callTimeout)
                                           : callPlugin(found.element, name, args);
    };
  });
  // The PIN windows: only an extension has them; through NPAPI (or an
  // extension without them) PIN_WINDOW_UNAVAILABLE, so that the page can
  // fall back to its own form.
  PIN_WINDOW_METHODS.forEach((name) => {
    ukey[name] = function () {
      if (found.channel !== "extension" || typeof found.api[name] !== "function") {
        return Promise.reject(ukeyError(CODES.PIN_WINDOW_UNAVAILABLE));
      }
      return callExtension(found.api, name, [], callTimeout);
    };
  });
  // The key's state: through an extension that reports it, also its PIN
  // state and whether the key's middleware is there; else GetUsbkeyState.
  const keyState = () => {
    if (found.channel === "extension" && typeof found.api.keyStatus === "function") {
      return callExtension(found.api, "keyStatus", [], callTimeout).then((s) => s || {});
    }
    return ukey.GetUsbkeyState().then((state) => ({ keyState: state, module: null, pin: null }));
  };
  ukey.status = () => {
    const report = { channel: found.channel, code: null, protocol: versions.protocol, extension: versions.extension,
                     host: versions.host, plugin: versions.plugin, key: null, keyState: null, pin: null };
    const plugin = found.channel === "npapi"
      ? ukey.GetCtrlVersion().then((v) => { report.plugin = v; })
      : Promise.resolve();
    return plugin
      .then(keyState)
      .then((state) => {
        report.keyState = typeof state.keyState === "number" ? state.keyState : null;
        report.key = KEY_STATES[report.keyState] || "unknown";
        if (state.module === "missing") {
          report.code = CODES.MIDDLEWARE_MISSING;
          report.key = "unknown";
        } else if (report.key === "present" && PIN_STATES.indexOf(state.pin) >= 0) {
          report.pin = state.pin;
        }
        return report;
      });
  };
  // Key changes: pushed by the extension where it has them, else polled.
  const pushes = found.channel === "extension" && typeof found.api.addEventListener === "function";
  const poller = pushes ? null : keyPoller(ukey);
  ukey.addEventListener = (type, listener) => {
    if (type !== "keychange" || typeof listener !== "function") return;
    if (pushes) found.api.addEventListener(type, listener);
    else poller.add(listener);
  };
  ukey.removeEventListener = (type, listener) => {
    if (type !== "keychange") return;
    if (pushes) found.api.removeEventListener(type, listener);
    else poller.remove(listener);
  };
  return Object.freeze(ukey);
}

// Resolves to the connection: `channel` ("extension" or "npapi"), the twelve
// methods and status(). `timeout` bounds finding the channel and the
// handshake; `callTimeout` (0: none) bounds each method call through the
// extension (calls the user must confirm can take long).
export function connect(options) {
  const timeout = options && options.timeout > 0 ? options.timeout : 5000;
  const callTimeout = options && options.callTimeout > 0 ? options.callTimeout : 0;
  const started = Date.now();
  return findChannel(timeout).then((found) => {
    if (found.channel === "npapi") {
      return makeConnection(found, { protocol: null, extension: null, host: null, plugin: null }, 0);
    }
    const left = Math.max(1, timeout - (Date.now() - started));
    return handshake(found.api, left).then((versions) => makeConnection(found, versions, callTimeout));
  });
}

// For a support page: what connect finds, never rejecting. On failure the
// report has the `code` and the versions the failure knew (`channel` null
// when no channel was found).
export function status(options) {
  const failed = (channel, known) => (error) => {
    const detail = error.detail || {};
    const version = (name) => detail[name] || known[name] || null;
    return { channel, code: error.code || CODES.SCRIPT_ERROR,
             protocol: known.protocol || detail.protocol || detail.extensionProtocol || null,
             extension: version("extension"), host: version("host"), plugin: version("plugin"),
             key: null, keyState: null, pin: null, detail: error.detail || null };
  };
  return connect(options).then((ukey) => ukey.status().then(null, failed(ukey.channel, ukey.versions)),
                               failed(null, {}));
}

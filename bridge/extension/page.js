// The page's side, in the page's own world before any page script runs:
// window.QRBankUKey with hello(), keyStatus() (the key's state beside the
// methods: { keyState, module, pin }) and the plug-in's twelve methods, each
// a Promise of the value the NPAPI method returns. Every failure rejects with
// an Error named "QRBankUKeyError" carrying a stable `code` (and a `detail`
// object for some codes); every call settles, at the latest after its
// deadline.
(() => {
  if (Object.prototype.hasOwnProperty.call(window, "QRBankUKey")) return;
  const methods = ["KeyInit", "ChangeUserPin", "GetCertDN", "GetCertEndDate", "GetCertBeginDate",
                   "GetCertSn", "VeryfyUserPin", "GetUsbkeyState", "GetUsbkeySN", "Uninst",
                   "GetCertSnNew", "GetCtrlVersion"];
  const waiting = new Map();   // pageId -> { resolve, reject, timer }
  const queued = [];           // calls made before the channel arrived
  let channel = null;
  let timeoutMs = 300000;      // until the content script names its own
  let nextId = 1;

  function failure(error) {
    const e = new Error(String(error && error.message || error && error.code || "failed"));
    e.name = "QRBankUKeyError";
    e.code = String(error && error.code || "HOST_FAILED");
    if (error && error.detail && typeof error.detail === "object") e.detail = error.detail;
    return e;
  }

  function settle(answer) {
    const w = answer && waiting.get(answer.pageId);
    if (!w) return;
    waiting.delete(answer.pageId);
    clearTimeout(w.timer);
    if (answer.error !== undefined) w.reject(failure(answer.error));
    else w.resolve(answer.value);
  }

  // The first message on the window carries the channel from the content
  // script; taken here before any listener of the page sees it.
  function takeChannel(event) {
    if (channel || event.source !== window || !event.data || !event.data.qrbankUkeyChannel || event.ports.length !== 1) return;
    event.stopImmediatePropagation();
    window.removeEventListener("message", takeChannel, true);
    channel = event.ports[0];
    const wanted = Number(event.data.qrbankUkeyChannel.timeoutMs);
    if (wanted > 0) timeoutMs = wanted;
    channel.onmessage = (e) => settle(e.data);
    for (const call of queued.splice(0)) channel.postMessage(call);
  }
  window.addEventListener("message", takeChannel, true);

  // A string or null travels as itself; anything else only as its kind, which
  // no argument the plug-in examines accepts.
  const carried = (a) => (a === null || typeof a === "string" ? a : { kind: typeof a });

  function call(method, args) {
    return new Promise((resolve, reject) => {
      const pageId = nextId++;
      const timer = setTimeout(() => {
        waiting.delete(pageId);
        reject(failure({ code: "TIMEOUT", message: `${method} got no answer in time` }));
      }, timeoutMs);
      waiting.set(pageId, { resolve, reject, timer });
      const message = { pageId, method, args: args.map(carried) };
      if (channel) channel.postMessage(message);
      else queued.push(message);
    });
  }

  const ukey = { hello: () => call("hello", []), keyStatus: () => call("keyStatus", []) };
  for (const method of methods) ukey[method] = (...args) => call(method, args);
  Object.freeze(ukey);
  Object.defineProperty(window, "QRBankUKey", { value: ukey, writable: false, enumerable: false, configurable: false });
  const ready = () => window.dispatchEvent(new Event("qrbankukeyready"));
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", ready, { once: true });
  else ready();
})();

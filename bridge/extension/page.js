// The page's side, in the page's own world before any page script runs:
// window.QRBankUKey with hello(), keyStatus() (the key's state beside the
// methods: { keyState, module, pin }), verifyPinInWindow() and
// changePinInWindow() (the PIN typed in the extension's own window, never in
// this page), and the plug-in's twelve methods, each
// a Promise of the value the NPAPI method returns. Every failure rejects with
// an Error named "QRBankUKeyError" carrying a stable `code` (and a `detail`
// object for some codes); every call settles, at the latest after its
// deadline.
//
// ukey.addEventListener("keychange", listener) / removeEventListener: the
// listener gets { type: "keychange", detail: { state, serial } } each time
// the key goes or comes back (state as GetUsbkeyState answers, serial as
// GetUsbkeySN). Changes come only from the host, through the private
// channel: nothing the page posts or dispatches reaches these listeners.
//
// Page script runs in this world too and may replace any built-in or
// prototype method before the page's first call (a script injected into the
// bank's page). So every built-in this file calls is taken here, at
// document start, before any page script, and called only through
// Reflect.apply as taken: a hooked MessagePort.prototype.postMessage,
// Array.prototype.map, Function.prototype.call or a getter put on
// Object.prototype never sees a call's arguments, an answer or the channel.
(() => {
  const { apply, defineProperty } = Reflect;
  const { hasOwnProperty } = Object.prototype;
  const { freeze, create, keys } = Object;
  const getter = (proto, name) => Object.getOwnPropertyDescriptor(proto, name).get;
  const setter = (proto, name) => Object.getOwnPropertyDescriptor(proto, name).set;
  const builtins = {
    post: MessagePort.prototype.postMessage,
    setOnMessage: setter(MessagePort.prototype, "onmessage"),
    eventData: getter(MessageEvent.prototype, "data"),
    eventPorts: getter(MessageEvent.prototype, "ports"),
    eventSource: getter(MessageEvent.prototype, "source"),
    stop: Event.prototype.stopImmediatePropagation,
    listen: EventTarget.prototype.addEventListener,
    unlisten: EventTarget.prototype.removeEventListener,
    dispatch: EventTarget.prototype.dispatchEvent,
    readyState: getter(Document.prototype, "readyState"),
    mapGet: Map.prototype.get, mapSet: Map.prototype.set, mapDelete: Map.prototype.delete, mapClear: Map.prototype.clear,
    mapHas: Map.prototype.has, mapForEach: Map.prototype.forEach, mapSize: getter(Map.prototype, "size"),
    Map, Error, Event, Promise, Number, String, setTimeout, clearTimeout, isInteger: Number.isInteger,
  };
  const own = (object, name) => object !== null && typeof object === "object" && apply(hasOwnProperty, object, [name]);
  if (apply(hasOwnProperty, window, ["QRBankUKey"])) return;
  const methods = ["KeyInit", "ChangeUserPin", "GetCertDN", "GetCertEndDate", "GetCertBeginDate",
                   "GetCertSn", "VeryfyUserPin", "GetUsbkeyState", "GetUsbkeySN", "Uninst",
                   "GetCertSnNew", "GetCtrlVersion"];
  const waiting = new builtins.Map();   // pageId -> { resolve, reject, timer }
  const queued = new builtins.Map();     // calls made before the channel arrived, by pageId
  let channel = null;
  let timeoutMs = 300000;      // until the content script names its own
  let nextId = 1;
  const listeners = new builtins.Map();   // keychange listener -> true, in the order added
  let watching = false;                   // told to the content script

  const post = (message) => apply(builtins.post, channel, [message]);
  const later = (fn, ms) => apply(builtins.setTimeout, window, [fn, ms]);
  const cancel = (timer) => apply(builtins.clearTimeout, window, [timer]);
  // An array element as an own property: an index assigned plainly would
  // run a setter the page put on Array.prototype.
  const put = (array, i, value) => defineProperty(array, i, { value, writable: true, enumerable: true, configurable: true });

  // Own properties only: nothing put on Object.prototype answers for the host.
  const field = (object, name) => (own(object, name) ? object[name] : undefined);

  function failure(error) {
    const message = field(error, "message") || field(error, "code") || "failed";
    const e = new builtins.Error(builtins.String(message));
    defineProperty(e, "name", { value: "QRBankUKeyError", writable: true, configurable: true });
    defineProperty(e, "code", { value: builtins.String(field(error, "code") || "HOST_FAILED"), writable: true,
                                enumerable: true, configurable: true });
    const detail = field(error, "detail");
    if (detail && typeof detail === "object") {
      defineProperty(e, "detail", { value: detail, writable: true, enumerable: true, configurable: true });
    }
    return e;
  }

  // An object answer (hello, keyStatus) without a prototype: resolving with
  // it reads no `then` the page could have put on Object.prototype.
  function plain(value) {
    if (value === null || typeof value !== "object") return value;
    const copy = create(null);
    const names = keys(value);
    for (let i = 0; i < names.length; i++) copy[names[i]] = value[names[i]];
    return freeze(copy);
  }

  // The listeners' count tells the content script whether the page listens.
  function tellWatching() {
    const wanted = apply(builtins.mapSize, listeners, []) > 0;
    if (wanted === watching || !channel) return;
    watching = wanted;
    post({ watch: wanted });
  }

  function keyChanged(detail) {
    const state = field(detail, "state");
    const serial = field(detail, "serial");
    if (!builtins.isInteger(state) || typeof serial !== "string") return;
    const event = freeze({ type: "keychange", detail: freeze({ state, serial }) });
    const now = [];   // a listener added or removed meanwhile takes part from the next change on
    apply(builtins.mapForEach, listeners, [(v, listener) => put(now, now.length, listener)]);
    for (let i = 0; i < now.length; i++) {
      if (!apply(builtins.mapHas, listeners, [now[i]])) continue;
      try {
        apply(now[i], ukey, [event]);
      } catch (e) {
        later(() => { throw e; }, 0);   // reported as the page's own error; the other listeners still run
      }
    }
  }

  function settle(answer) {
    if (field(answer, "event") === "keychange") return keyChanged(field(answer, "detail"));
    const pageId = field(answer, "pageId");
    const w = apply(builtins.mapGet, waiting, [pageId]);
    if (!w) return;
    apply(builtins.mapDelete, waiting, [pageId]);
    cancel(w.timer);
    if (field(answer, "error") !== undefined) w.reject(failure(field(answer, "error")));
    else w.resolve(plain(field(answer, "value")));
  }

  // The content script's offer on the window carries the channel; taken
  // here before any listener of the page sees it.
  function takeChannel(event) {
    if (channel || apply(builtins.eventSource, event, []) !== window) return;
    const data = apply(builtins.eventData, event, []);
    const ports = apply(builtins.eventPorts, event, []);
    const offer = field(data, "qrbankUkeyChannel");
    if (!offer || ports.length !== 1) return;
    apply(builtins.stop, event, []);
    apply(builtins.unlisten, window, ["message", takeChannel, true]);
    apply(builtins.unlisten, window, ["qrbankukeycontentstart", listening, true]);
    channel = ports[0];
    const wanted = builtins.Number(field(offer, "timeoutMs"));
    if (wanted > 0) timeoutMs = wanted;
    apply(builtins.setOnMessage, channel, [(e) => settle(apply(builtins.eventData, e, []))]);
    for (let id = 1; id < nextId; id++) {
      const message = apply(builtins.mapGet, queued, [id]);
      if (message) post(message);
    }
    apply(builtins.mapClear, queued, []);
    tellWatching();
  }
  apply(builtins.listen, window, ["message", takeChannel, true]);
  // The content script offers the channel when told that this file listens:
  // now, and again if the content script starts after this file.
  function listening() { apply(builtins.dispatch, window, [new builtins.Event("qrbankukeypagestart")]); }
  apply(builtins.listen, window, ["qrbankukeycontentstart", listening, true]);
  listening();

  // A string or null travels as itself; anything else only as its kind, which
  // no argument the plug-in examines accepts.
  const carried = (a) => (a === null || typeof a === "string" ? a : { kind: typeof a });

  function call(method, given) {
    const args = [];
    for (let i = 0; i < given.length; i++) put(args, i, carried(given[i]));
    return new builtins.Promise((resolve, reject) => {
      const pageId = nextId++;
      const timer = later(() => {
        apply(builtins.mapDelete, waiting, [pageId]);
        reject(failure({ code: "TIMEOUT", message: `${method} got no answer in time` }));
      }, timeoutMs);
      apply(builtins.mapSet, waiting, [pageId, { resolve, reject, timer }]);
      const message = { pageId, method, args };
      if (channel) post(message);
      else apply(builtins.mapSet, queued, [pageId, message]);
    });
  }

  const ukey = {
    hello: () => call("hello", []),
    keyStatus: () => call("keyStatus", []),
    // The PIN typed in the extension's own window: nothing of it reaches this page.
    verifyPinInWindow: () => call("verifyPinInWindow", []),
    changePinInWindow: () => call("changePinInWindow", []),
    addEventListener(type, listener) {
      if (type !== "keychange" || typeof listener !== "function") return;
      apply(builtins.mapSet, listeners, [listener, true]);
      tellWatching();
    },
    removeEventListener(type, listener) {
      if (type !== "keychange") return;
      apply(builtins.mapDelete, listeners, [listener]);
      tellWatching();
    },
  };
  for (let i = 0; i < methods.length; i++) {
    const method = methods[i];
    ukey[method] = (...args) => call(method, args);
  }
  freeze(ukey);
  defineProperty(window, "QRBankUKey", { value: ukey, writable: false, enumerable: false, configurable: false });
  const ready = () => apply(builtins.dispatch, window, [new builtins.Event("qrbankukeyready")]);
  if (apply(builtins.readyState, document, []) === "loading") {
    apply(builtins.listen, document, ["DOMContentLoaded", ready, { once: true }]);
  } else {
    ready();
  }
})();

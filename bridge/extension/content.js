// Runs in the extension's isolated world of each page of the served hosts,
// before any page script. It hands page.js (in the page's world) one end of
// a MessageChannel: a message on the window, posted once page.js listens and
// before any page script can run, which page.js takes and hides from every
// later listener.
// Calls come only through that channel and answers go back only through it,
// so no other script of the page can read or forge an answer.
(() => {
  const { port1: toPage, port2: forPage } = new MessageChannel();
  const inFlight = new Set();
  let extension = null;
  let listening = false;   // the page listens for key changes

  // What the service worker decides from: the document's own origin (opaque
  // "null" for a sandboxed document), whether this is the top frame, and
  // whether a page of another origin opened this window.
  function intro() {
    let openedByOther = false;
    try {
      openedByOther = window.opener !== null && window.opener.location.origin !== window.location.origin;
    } catch (e) {
      openedByOther = true;   // an opener we may not read is of another origin
    }
    return { origin: self.origin, top: window.top === window, openedByOther };
  }
  // Read once, as the document starts: an opener of another origin that
  // navigates itself to this origin afterwards (before the page's first call,
  // or before a port is opened again) does not make it the page's own.
  const atLoad = intro();

  function connect() {
    const port = chrome.runtime.connect({ name: "qrbank-ukey" });
    port.postMessage({ intro: atLoad });
    if (listening) port.postMessage({ watch: true });
    port.onMessage.addListener((answer) => {
      if (answer && answer.event === "keychange" && answer.detail) {
        toPage.postMessage({ event: "keychange", detail: { state: answer.detail.state, serial: answer.detail.serial } });
        return;
      }
      if (!answer || !inFlight.delete(answer.pageId)) return;
      toPage.postMessage(answer);
    });
    port.onDisconnect.addListener(() => {
      if (extension === port) extension = null;
      // A page that listens keeps listening through a new port.
      if (listening) setTimeout(() => { try { if (!extension) extension = connect(); } catch (e) { /* gone */ } }, 1000);
      for (const pageId of inFlight) {
        toPage.postMessage({ pageId, error: { code: "HOST_FAILED", message: "the extension ended the call" } });
      }
      inFlight.clear();
    });
    return port;
  }

  toPage.onmessage = (event) => {
    const call = event.data;
    if (call && typeof call.watch === "boolean") {
      if (call.watch === listening) return;
      listening = call.watch;
      try {
        if (!extension) extension = connect();
        else extension.postMessage({ watch: listening });
      } catch (e) { /* the extension is gone: no events */ }
      return;
    }
    if (!call || !Number.isSafeInteger(call.pageId) || inFlight.has(call.pageId)) return;
    inFlight.add(call.pageId);
    try {
      if (!extension) extension = connect();
      extension.postMessage({ pageId: call.pageId, method: call.method, args: call.args });
    } catch (e) {
      inFlight.delete(call.pageId);
      toPage.postMessage({ pageId: call.pageId, error: { code: "HOST_FAILED", message: "the extension is not reachable" } });
    }
  };
  // The offer goes out once page.js listens for it: the browser may run
  // page.js a task after this script (Firefox does when it has not compiled
  // it yet), and an offer posted before would reach no one. page.js says
  // when it starts, and again when told that this script started after it.
  let offered = false;
  const offer = () => {
    if (offered) return;
    offered = true;
    window.removeEventListener("qrbankukeypagestart", offer, true);
    window.postMessage({ qrbankUkeyChannel: { timeoutMs: QRB_CONFIG.pageTimeoutMs } }, "*", [forPage]);
  };
  window.addEventListener("qrbankukeypagestart", offer, true);
  window.dispatchEvent(new Event("qrbankukeycontentstart"));
  // The page's port at once: a served page's load starts and warms the host
  // before its first call (the service worker decides whether it is served).
  try { extension = connect(); } catch (e) { /* the extension is not reachable yet: the first call tries again */ }
})();

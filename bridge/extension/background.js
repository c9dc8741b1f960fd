// Holds one port to the native messaging host and relays the page's calls
// to it, in order. Only pages of the configured origins are served.
try { importScripts("config.js"); } catch (e) { /* Firefox loads config.js as a background script */ }

let nativePort = null;
let nextId = 1;
const pending = new Map();  // native id -> { port, pageId }

function native() {
  if (nativePort) return nativePort;
  nativePort = chrome.runtime.connectNative(QRB_NATIVE_HOST);
  nativePort.onMessage.addListener((reply) => {
    const waiting = pending.get(reply.id);
    if (!waiting) return;
    pending.delete(reply.id);
    const answer = { pageId: waiting.pageId };
    if (reply.error !== undefined) answer.error = String(reply.error);
    else answer.value = reply.value;
    try { waiting.port.postMessage(answer); } catch (e) { /* the tab is gone */ }
  });
  nativePort.onDisconnect.addListener(() => {
    const why = (chrome.runtime.lastError && chrome.runtime.lastError.message) || "host ended";
    for (const [, waiting] of pending) {
      try { waiting.port.postMessage({ pageId: waiting.pageId, error: why }); } catch (e) {}
    }
    pending.clear();
    nativePort = null;
  });
  return nativePort;
}

function allowed(port) {
  const sender = port.sender || {};
  const origin = sender.origin || (sender.url ? new URL(sender.url).origin : "");
  // A listed origin, on any port of that host.
  return QRB_ALLOWED_ORIGINS.some((o) => origin === o || origin.startsWith(o + ":"));
}

chrome.runtime.onConnect.addListener((port) => {
  if (port.name !== "qrbank-ukey" || !allowed(port)) {
    port.disconnect();
    return;
  }
  port.onMessage.addListener((request) => {
    if (!request || typeof request.method !== "string" || !Array.isArray(request.args)) return;
    const id = nextId++;
    pending.set(id, { port, pageId: request.pageId });
    native().postMessage({ id, method: request.method, args: request.args });
  });
});

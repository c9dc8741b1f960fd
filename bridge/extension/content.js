// Runs in the pages of the configured origins only: puts page.js into the
// page and relays its calls to the extension.
(() => {
  const port = chrome.runtime.connect({ name: "qrbank-ukey" });
  port.onMessage.addListener((answer) => {
    window.postMessage({ qrbankUkeyAnswer: answer }, window.location.origin);
  });
  window.addEventListener("message", (event) => {
    if (event.source !== window || event.origin !== window.location.origin) return;
    const call = event.data && event.data.qrbankUkeyCall;
    if (!call || typeof call.method !== "string" || !Array.isArray(call.args)) return;
    port.postMessage({ pageId: call.pageId, method: call.method, args: call.args });
  });
  const script = document.createElement("script");
  script.src = chrome.runtime.getURL("page.js");
  script.onload = () => script.remove();
  (document.head || document.documentElement).appendChild(script);
})();

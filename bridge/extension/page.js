// The page's side: window.QRBankUKey with the plug-in's twelve methods, each
// returning a Promise of the value the NPAPI method returns (a failed call
// rejects, as the NPAPI call throws a script error).
(() => {
  const methods = ["KeyInit", "ChangeUserPin", "GetCertDN", "GetCertEndDate", "GetCertBeginDate",
                   "GetCertSn", "VeryfyUserPin", "GetUsbkeyState", "GetUsbkeySN", "Uninst",
                   "GetCertSnNew", "GetCtrlVersion"];
  let nextId = 1;
  const waiting = new Map();
  window.addEventListener("message", (event) => {
    if (event.source !== window) return;
    const answer = event.data && event.data.qrbankUkeyAnswer;
    if (!answer || !waiting.has(answer.pageId)) return;
    const { resolve, reject } = waiting.get(answer.pageId);
    waiting.delete(answer.pageId);
    if (answer.error !== undefined) reject(new Error(answer.error));
    else resolve(answer.value);
  });
  const ukey = {};
  for (const method of methods) {
    ukey[method] = (...args) => new Promise((resolve, reject) => {
      const pageId = nextId++;
      waiting.set(pageId, { resolve, reject });
      window.postMessage({ qrbankUkeyCall: { pageId, method, args } }, window.location.origin);
    });
  }
  Object.freeze(ukey);
  Object.defineProperty(window, "QRBankUKey", { value: ukey });
  window.dispatchEvent(new Event("qrbankukeyready"));
})();

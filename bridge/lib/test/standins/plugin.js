// A page-script stand-in for the NPAPI plug-in (no NPAPI browser runs here):
// an <object type="application/npTVAPIForQRBank"> gets the twelve methods,
// answering from the test key, and throws as the browser does when the
// plug-in's invoke answers false. Other objects get nothing.
//
// Reads its settings from data-key on its script element ("present" when
// absent); window.QRBStandinPlugin.calls lists the calls it received.
(() => {
  const MIME = "application/npTVAPIForQRBank";
  const METHODS = ["GetUsbkeyState", "GetUsbkeySN", "GetCertDN", "GetCertSn", "GetCertSnNew",
                   "GetCertBeginDate", "GetCertEndDate", "VeryfyUserPin", "ChangeUserPin",
                   "KeyInit", "Uninst", "GetCtrlVersion"];
  const settings = { key: document.currentScript.dataset.key || "present" };
  const calls = [];
  for (const method of METHODS) {
    const call = function (...args) {
      calls.push(method);
      const answer = window.QRBStandinKey.answer(settings.key, method, args);
      // The browser's own text for a failed NPObject call.
      if (answer.refused) throw new Error("Error calling method on NPObject.");
      return answer.value;
    };
    Object.defineProperty(HTMLObjectElement.prototype, method, {
      configurable: true,
      get() { return this.type === MIME ? call : undefined; },
    });
  }
  window.QRBStandinPlugin = { calls, settings };
})();

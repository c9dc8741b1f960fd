// A page-script stand-in for the extension's window.QRBankUKey, keeping to
// the bridge contract: defined non-writable and frozen, then the
// "qrbankukeyready" event; hello() first; the twelve methods answer from the
// test key; every rejection an Error named "QRBankUKeyError" with a code
// (and detail). Its message texts are the browsers' own, which the page
// library must not read.
//
// Settings: JSON in data-scenario on its script element:
//   delay     ms before QRBankUKey appears (default 0: at once; "call": when
//             the test says, QRBStandinExtension.appearIn(ms))
//   key       "present" | "absent" | "several" (default "present")
//   hello     "missing" (no hello function) | "never" (never settles) |
//             { reject: { code, detail, message } } | { value: {...} } (merged
//             over the usual answer) | { delay: ms }
//   methods   { NAME: "never" | { reject: { code, detail, message } } }
//   keyStatus "missing" (an extension without it) | { module, pin } (merged
//             over the usual answer: module "loaded", pin "ok" with one key)
// window.QRBStandinExtension.log lists "hello", "hello settled" and each call.
(() => {
  const METHODS = ["GetUsbkeyState", "GetUsbkeySN", "GetCertDN", "GetCertSn", "GetCertSnNew",
                   "GetCertBeginDate", "GetCertEndDate", "VeryfyUserPin", "ChangeUserPin",
                   "KeyInit", "Uninst", "GetCtrlVersion"];
  const scenario = JSON.parse(document.currentScript.dataset.scenario || "{}");
  const key = scenario.key || "present";
  const log = [];
  window.QRBStandinExtension = { log, appearIn: (ms) => setTimeout(appear, ms) };

  function failure(how) {
    const error = new Error(how.message || "Specified native messaging host not found.");
    if (how.code !== undefined) {
      error.name = "QRBankUKeyError";
      error.code = how.code;
    }
    if (how.detail) error.detail = how.detail;
    return error;
  }

  // Answers arrive later, as they do over the extension's message path.
  function later(settle, ms = 1) {
    return new Promise((resolve, reject) => setTimeout(() => settle(resolve, reject), ms));
  }

  const ukey = {};
  if (scenario.hello !== "missing") {
    ukey.hello = () => {
      log.push("hello");
      const hello = scenario.hello || {};
      if (hello === "never") return new Promise(() => {});
      return later((resolve, reject) => {
        log.push("hello settled");
        if (hello.reject) reject(failure(hello.reject));
        else resolve(Object.assign({ protocol: "1.0", extension: "9.2.22.117", host: "9.2.22.117",
                                     plugin: "9.2.22.117", pluginLoaded: true }, hello.value || {}));
      }, hello.delay || 1);
    };
  }
  if (scenario.keyStatus !== "missing") {
    ukey.keyStatus = () => {
      log.push("keyStatus");
      const special = (scenario.methods || {}).keyStatus;
      return later((resolve, reject) => {
        if (special && special.reject) return reject(failure(special.reject));
        const keyState = window.QRBStandinKey.answer(key, "GetUsbkeyState", []).value;
        const usual = { keyState, module: "loaded", pin: key === "present" ? "ok" : null };
        const answer = Object.assign(usual, scenario.keyStatus || {});
        if (answer.module === "missing") Object.assign(answer, { keyState: 2, pin: null });
        resolve(answer);
      });
    };
  }
  for (const method of METHODS) {
    ukey[method] = (...args) => {
      log.push(method);
      const special = (scenario.methods || {})[method];
      if (special === "never") return new Promise(() => {});
      return later((resolve, reject) => {
        if (special && special.reject) return reject(failure(special.reject));
        // JSON carries the arguments to the host: undefined becomes null.
        const answer = window.QRBStandinKey.answer(key, method, JSON.parse(JSON.stringify(args)));
        if (answer.refused) reject(failure({ code: "SCRIPT_ERROR", message: "invoke failed" }));
        else resolve(answer.value);
      });
    };
  }
  const appear = () => {
    Object.defineProperty(window, "QRBankUKey", { value: Object.freeze(ukey) });
    window.dispatchEvent(new Event("qrbankukeyready"));
  };
  if (scenario.delay > 0) setTimeout(appear, scenario.delay);
  else if (scenario.delay !== "call") appear();
})();

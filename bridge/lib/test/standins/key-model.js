// The answers of the twelve methods for a test key, as the plug-in's method
// table gives them (argument counts and types checked first; a refused call
// is a script error): one model that both stand-ins answer from, so that the
// NPAPI branch and the extension branch of the library see the same key.
// The values are those of the build's demo key.
window.QRBStandinKey = (() => {
  const KEY = {
    serial: "QRB2026000000001",
    dn: 'CN="Test User", O=Test Org, C=CN',
    begin: "20260101000000",
    end: "20301231155959",
    pin: "123456",
    certs: { SM2Sign: "01a2", RSA2048: "2048", RSA1024: "1024", SM2Enc: "008f12" },
    first: "SM2Sign",
  };
  const STATES = { absent: 2, present: 3, several: 4 };
  const text = (v) => v === null || typeof v === "string";
  const refused = { refused: true };

  // key: "absent" | "present" | "several". Answers { value } or { refused }.
  function answer(key, method, args) {
    const one = key === "present";
    const n = args.length;
    switch (method) {
      case "GetUsbkeyState": return n === 0 ? { value: STATES[key] } : refused;
      case "GetUsbkeySN": return n === 0 ? { value: one ? KEY.serial : "" } : refused;
      case "Uninst": return n === 0 ? { value: 0 } : refused;   // the middleware is not installed here
      case "GetCertDN": return { value: one ? KEY.dn : "" };
      case "GetCertSn": return { value: one ? KEY.certs[KEY.first] : "" };
      case "GetCertBeginDate": return { value: one ? KEY.begin : "" };
      case "GetCertEndDate": return { value: one ? KEY.end : "" };
      case "GetCtrlVersion": return { value: "1,0,0,1" };
      case "GetCertSnNew": {
        if (n !== 1 || !text(args[0])) return refused;
        const kind = Object.prototype.hasOwnProperty.call(KEY.certs, args[0]) ? args[0] : KEY.first;
        return { value: one ? KEY.certs[kind] : "" };
      }
      case "VeryfyUserPin": return n === 1 && text(args[0]) ? { value: one && args[0] === KEY.pin } : refused;
      case "ChangeUserPin":
        return n === 2 && text(args[0]) && text(args[1]) ? { value: one && args[0] === KEY.pin } : refused;
      case "KeyInit": return n === 1 && text(args[0]) ? { value: one ? 1 : 0 } : refused;
      default: return refused;
    }
  }
  return Object.freeze({ answer, KEY });
})();

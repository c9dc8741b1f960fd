// The plug-in's method table as the extension needs it: which arguments
// each method examines, so that a call the plug-in would refuse (a script
// error) is refused here before any consent window opens or the host is
// asked. "text" is a string or null; a method marked null does not look at
// its arguments at all, so none are sent.
self.QRB_METHODS = Object.freeze({
  KeyInit: ["text"],
  ChangeUserPin: ["text", "text"],
  GetCertDN: null,
  GetCertEndDate: null,
  GetCertBeginDate: null,
  GetCertSn: null,
  VeryfyUserPin: ["text"],
  GetUsbkeyState: [],
  GetUsbkeySN: [],
  Uninst: [],
  GetCertSnNew: ["text"],
  GetCtrlVersion: null,
});

// What the user must confirm before the call reaches the key.
self.QRB_CONSENT = Object.freeze({
  KeyInit: "KeyInit",   // erases the key's certificates and resets its PIN
  Uninst: "Uninst",     // starts the middleware's uninstaller, elevated
});

// Calls that spend one of the key's PIN tries when the PIN is wrong.
self.QRB_PIN_TRIES = Object.freeze({ VeryfyUserPin: true, ChangeUserPin: true });

// The arguments to send for `method`, or null when the method table refuses
// them. Page script hands over a string or null as itself and anything else
// as a description ({ kind }), which no examined argument accepts. A text
// holding U+0000 is refused too: the plug-in would read it only up to the
// NUL, so "123456\u0000junk" would pass for the PIN 123456 and a PIN change
// would set a PIN other than the one the page passed.
self.qrbMethodArgs = (method, args) => {
  const rule = QRB_METHODS[method];
  if (rule === null) return [];
  if (!Array.isArray(args) || args.length !== rule.length) return null;
  const text = (a) => a === null || (typeof a === "string" && !a.includes("\u0000"));
  return args.every(text) ? args.slice() : null;
};

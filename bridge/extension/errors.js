// The error codes a page sees, and the one place where the browsers'
// native-connection failures become codes. Chromium reports a failed native
// port through runtime.lastError, Firefox through port.error; their texts
// differ and are matched here only.
self.QRB_CODES = Object.freeze({
  HOST_MISSING: "HOST_MISSING",          // no native host registered, or not allowed for us
  HOST_FAILED: "HOST_FAILED",            // the host started and ended, or the link broke
  PLUGIN_MISSING: "PLUGIN_MISSING",      // the host runs but has no plug-in DLL
  VERSION_MISMATCH: "VERSION_MISMATCH",  // the protocol majors differ
  ORIGIN_REFUSED: "ORIGIN_REFUSED",      // this page is not served
  USER_DECLINED: "USER_DECLINED",        // the user did not confirm
  TIMEOUT: "TIMEOUT",                    // no answer in time
  SCRIPT_ERROR: "SCRIPT_ERROR",          // the method table refused the call
  BAD_REQUEST: "BAD_REQUEST",
  TOO_LARGE: "TOO_LARGE",
  PIN_LOCKED: "PIN_LOCKED",              // the key's PIN is locked: no PIN call reaches it
  BUSY: "BUSY",                          // the page has too many calls waiting
  PIN_WINDOW_REQUIRED: "PIN_WINDOW_REQUIRED",  // this build takes no PIN from page script: use the PIN window
  KEY_CHANGED: "KEY_CHANGED",            // host: not the key the call was confirmed for (the page sees USER_DECLINED)
});

// An error answer as it travels to the page: { code, message, detail? }.
self.qrbError = (code, message, detail) =>
  detail === undefined ? { code, message } : { code, message, detail };

// Chromium's and Firefox's reasons for a native port that closed.
const QRB_NATIVE_REASONS = [
  [/specified native messaging host not found/i, "HOST_MISSING"],          // Chromium
  [/access to the specified native messaging host is forbidden/i, "HOST_MISSING"],
  [/invalid native messaging host name/i, "HOST_MISSING"],
  [/no such native application/i, "HOST_MISSING"],                         // Firefox
  [/native host has exited/i, "HOST_FAILED"],                              // Chromium
  [/failed to start native messaging host/i, "HOST_FAILED"],
  [/error when communicating with the native messaging host/i, "HOST_FAILED"],
];

// The code for a native port's disconnection; `text` is the browser's reason
// (empty when it gave none: Firefox when the host simply ended).
self.qrbNativeFailure = (text) => {
  for (const [pattern, code] of QRB_NATIVE_REASONS) {
    if (pattern.test(text)) return qrbError(code, text);
  }
  return qrbError("HOST_FAILED", text || "the native host ended");
};

// The browser's reason for a disconnected port, wherever this browser puts it.
self.qrbDisconnectReason = (port) => {
  if (port && port.error && port.error.message) return String(port.error.message);    // Firefox
  const last = typeof chrome !== "undefined" && chrome.runtime && chrome.runtime.lastError;
  return last && last.message ? String(last.message) : "";                            // Chromium
};

// An error reply of the host: its code when it names one we know; a host
// of the first protocol sent text only, and only for calls the method table
// or its own reader refused.
self.qrbHostError = (reply) => {
  const code = typeof reply.code === "string" && QRB_CODES[reply.code] ? reply.code : "SCRIPT_ERROR";
  return qrbError(code, String(reply.error));
};

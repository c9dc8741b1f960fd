// The user's confirmation, asked in a window of the extension's own: page
// script has no handle on it, cannot load its page (it is no web-accessible
// resource) and cannot answer for it. The window names the page's origin and
// the operation; it answers through runtime messages that only the
// extension's own consent page can send. Closing the window, leaving it
// unanswered until the deadline, or the asking page going away declines.
//
// One window at a time for the whole extension: a further call that needs
// consent while one is open is refused at once, and after a decline the same
// origin's next consent call is refused without a window for a quiet while,
// so that no page can bury the user in windows.
const qrbConsent = (() => {
  const open = new Map();   // token -> { origin, operation, about, windowId, settle, timer }
  const quietUntil = new Map();   // origin -> time before which it gets no window
  const page = chrome.runtime.getURL("consent.html");

  // `pins`: what a PIN window's user typed (an array of texts), kept here
  // only until the call it is for takes it.
  function finish(token, confirmed, pins) {
    const c = open.get(token);
    if (!c) return;
    open.delete(token);
    clearTimeout(c.timer);
    if (c.windowId !== undefined) chrome.windows.remove(c.windowId).catch(() => {});
    if (!confirmed) quietUntil.set(c.origin, Date.now() + QRB_CONFIG.consentQuietMs);
    c.settle(confirmed ? { pins } : null);
  }

  chrome.windows.onRemoved.addListener((windowId) => {
    for (const [token, c] of open) if (c.windowId === windowId) finish(token, false);
  });

  chrome.runtime.onMessage.addListener((message, sender, sendResponse) => {
    if (!message || typeof message.consentToken !== "string") return undefined;
    if (sender.id !== chrome.runtime.id || typeof sender.url !== "string" || !sender.url.startsWith(page)) return undefined;
    const c = open.get(message.consentToken);
    if (!c) { sendResponse(null); return undefined; }
    if (message.answer === undefined) {
      sendResponse({ ...c.about, origin: c.origin, operation: c.operation, pinEntry: c.pinEntry });
    } else {
      const confirmed = message.answer === true;
      const pins = c.pinEntry && Array.isArray(message.pins) && message.pins.length === c.pinEntry &&
                   message.pins.every((p) => typeof p === "string" && p !== "" && !p.includes("\u0000"))
        ? message.pins.slice() : null;
      sendResponse(true);
      // A PIN window confirms only with its PINs.
      finish(message.consentToken, confirmed && (!c.pinEntry || pins !== null), pins);
    }
    return undefined;
  });

  // The window, answered: { pins } when the user confirmed (pins null
  // unless `pinEntry` asked for that many PINs), null when declined.
  function show(origin, operation, about, asker, pinEntry) {
    if (open.size > 0 || Date.now() < (quietUntil.get(origin) || 0)) return Promise.resolve(null);
    const token = crypto.randomUUID();
    if (asker) asker.onDisconnect.addListener(() => finish(token, false));
    return new Promise((settle) => {
      const c = { origin, operation, about: about || {}, pinEntry, windowId: undefined, settle,
                  timer: setTimeout(() => finish(token, false), QRB_CONFIG.consentTimeoutMs) };
      open.set(token, c);
      const height = pinEntry ? 300 + 70 * pinEntry : 340;
      chrome.windows.create({ url: `${page}#${token}`, type: "popup", width: 500, height, focused: true })
        .then((w) => {
          if (open.has(token)) c.windowId = w.id;
          else chrome.windows.remove(w.id).catch(() => {});
        })
        .catch(() => finish(token, false));
    });
  }

  return {
    // Resolves true when the user confirmed `operation` for `origin`.
    // `about`: what the window says besides ({ wrong, pin, serial, ... }).
    // `asker`: the page's port; the window declines when it disconnects.
    ask(origin, operation, about, asker) {
      return show(origin, operation, about, asker, 0).then((answer) => answer !== null);
    },
    // The same window with `count` masked PIN inputs: resolves the PINs the
    // user typed and confirmed, or null. The PINs go from the extension's
    // own page to the service worker only, never to the asking page.
    askPins(origin, operation, about, asker, count) {
      return show(origin, operation, about, asker, count).then((answer) => (answer ? answer.pins : null));
    },
  };
})();

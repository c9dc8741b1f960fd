// PINs typed only in the extension's own window: verifyPinInWindow and
// changePinInWindow open the consent window with masked inputs, and the
// PINs go from that window to the host through the service worker alone.
// No PIN crosses the page's port, and the window is the extension's page,
// so no script or key listener of the bank's page sees a keystroke. The
// window is also the consent for that try: no second window opens.
self.QRB_PIN_WINDOWS = Object.freeze({ verifyPinInWindow: "VeryfyUserPin", changePinInWindow: "ChangeUserPin" });

// Whether `pin` fits the key's length range ({ min, max } or null: any).
self.qrbPinFits = (pin, range) =>
  typeof pin === "string" && pin !== "" && (!range || (pin.length >= range.min && pin.length <= range.max));

// One window call: { reply } or { error } as the host's calls answer. A
// locked key opens no window; no key answers false as the plug-in does.
// One window call at a time for the whole extension: a further one while
// one is asked or waits for the key is refused at once, not queued behind it.
let qrbPinWindowBusy = false;
async function qrbPinWindowCall(asker, origin, method) {
  if (qrbPinWindowBusy) return { error: qrbError("USER_DECLINED", "a PIN window is already open") };
  qrbPinWindowBusy = true;
  try {
    return await qrbPinWindowTry(asker, origin, method);
  } finally {
    qrbPinWindowBusy = false;
  }
}

function qrbPinWindowTry(asker, origin, method) {
  const plugin = QRB_PIN_WINDOWS[method];
  return qrbPinGuard.serialize(async () => {
    const key = await qrbKeyFacts(asker);
    if (key.error) return key;
    if (key.pin === "locked") return { error: qrbError("PIN_LOCKED", "the key's PIN is locked") };
    const serial = key.serial;
    if (!serial) return { reply: { value: false } };
    const wrong = await qrbPinGuard.wrong(serial);
    const about = { wrong, pin: key.pin, serial, pinLength: key.pinLength };
    const pins = await qrbConsent.askPins(origin, method, about, asker, plugin === "VeryfyUserPin" ? 1 : 2);
    if (!pins) return { error: qrbError("USER_DECLINED", `the user did not confirm ${method}`) };
    if (plugin === "ChangeUserPin" && !qrbPinFits(pins[1], key.pinLength)) return { reply: { value: false } };
    await qrbPinGuard.setWrong(serial, wrong + 1);   // counted before it is sent: fails closed
    const outcome = qrbKeySwapped(await qrbNative.call(plugin, pins, qrbForKey(serial), asker));
    await qrbPinGuard.setWrong(serial, qrbCountAfter(outcome, wrong));
    return outcome;
  });
}

// Which pages are served: the top frame of a document whose origin is one of
// the configured origins exactly (scheme, host and port), https only, except
// http://127.0.0.1:PORT in a development build; and not a popup that a page
// of another origin opened (it holds a handle on the window).
//
// The origin comes from the browser (sender.origin) where it gives one; where
// it does not, the content script's own reading of the document's origin,
// which must agree with the sender's URL (a sandboxed document's opaque
// origin "null" never does).
function qrbServedOrigin(origin) {
  if (!QRB_CONFIG.origins.includes(origin)) return false;
  if (origin.startsWith("https://")) return true;
  return QRB_CONFIG.development && /^http:\/\/127\.0\.0\.1:\d+$/.test(origin);
}

// The refusal for a page port, or null when the page is served. `intro` is
// what the content script saw in the document.
self.qrbRefusal = (sender, intro) => {
  const refuse = (why) => qrbError("ORIGIN_REFUSED", why);
  if (!sender || sender.id !== chrome.runtime.id || !sender.url) return refuse("not a page of this extension's content script");
  if (sender.frameId !== 0) return refuse("only a top frame is served");
  let urlOrigin = "";
  try { urlOrigin = new URL(sender.url).origin; } catch (e) { return refuse("the page's address cannot be read"); }
  const origin = typeof sender.origin === "string" ? sender.origin : intro && intro.origin;
  if (origin !== urlOrigin || (intro && intro.origin !== origin)) return refuse(`the origin ${origin} is not served`);
  if (!qrbServedOrigin(origin)) return refuse(`the origin ${origin} is not served`);
  if (!intro || intro.top !== true) return refuse("only a top frame is served");
  if (intro.openedByOther !== false) return refuse("a window opened by a page of another origin is not served");
  return null;
};

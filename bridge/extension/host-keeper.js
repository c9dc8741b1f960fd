// The host's life beside the served pages: started (and warmed) as a served
// page loads, kept while any served page is open, and let go
// QRB_CONFIG.releaseAfterMs after the last one closed. A page of an origin
// that is not served starts nothing.
const qrbHostKeeper = (() => {
  const open = new Set();   // ports of served pages
  let releaseTimer = null;

  return {
    served(port) {
      open.add(port);
      clearTimeout(releaseTimer);
      releaseTimer = null;
      qrbNative.warm().catch(() => {});
    },
    closed(port) {
      if (!open.delete(port) || open.size) return;
      clearTimeout(releaseTimer);
      releaseTimer = setTimeout(() => {
        releaseTimer = null;
        if (!open.size) qrbNative.release();
      }, QRB_CONFIG.releaseAfterMs);
    },
  };
})();

// Key changes for the pages that listen: the pages' ports that asked to
// watch, the host's watch while there is one (asked of the host at the
// first, let go a moment after the last, so that a page that adds and
// removes its listener in a loop costs one watch), and each change the host
// pushes, given to every listening page as { event: "keychange", detail }.
// Nothing a page sends is passed on as a change: only the host's pushes are.
const QRB_UNWATCH_AFTER_MS = 2000;

const qrbKeyEvents = (() => {
  const listening = new Set();   // page ports
  let unwatchTimer = null;

  function update() {
    if (listening.size) {
      clearTimeout(unwatchTimer);
      unwatchTimer = null;
      qrbNative.watch(true);
    } else if (!unwatchTimer) {
      unwatchTimer = setTimeout(() => {
        unwatchTimer = null;
        if (!listening.size) qrbNative.watch(false);
      }, QRB_UNWATCH_AFTER_MS);
    }
  }

  qrbNative.onKeyChange((detail) => {
    for (const port of listening) {
      try { port.postMessage({ event: "keychange", detail }); } catch (e) { listening.delete(port); }
    }
  });

  return {
    // A served page's port: on true it listens, on false it stops.
    listen(port, on) {
      if (on) listening.add(port);
      else listening.delete(port);
      update();
    },
    forget(port) {
      if (listening.delete(port)) update();
    },
  };
})();

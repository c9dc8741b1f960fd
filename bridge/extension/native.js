// One port to the native messaging host, opened on first use. The `hello`
// handshake goes first on every new port; calls wait for its outcome. Each
// request has a deadline from the moment it is sent, and a closed port
// settles every request on it.
//
// The host answers one request at a time, in order, for every tab. So the
// pages' requests wait here, one queue per page, and go to the host one at
// a time, taking the pages' queues in turn: a page that floods the host
// waits behind its own calls, not the other pages in front of theirs.
self.QRB_PROTOCOL = "1.0";

const qrbNative = (() => {
  let port = null;
  let handshake = null;   // Promise of the handshake's outcome for `port`
  let nextId = 1;
  const waiting = new Map();   // id -> { settle, timer, on: the port it was sent on }
  const turns = new Map();     // page -> its requests not yet sent, in order; Map order is the turn order
  let sending = false;         // a page's request is at the host
  let onKeyChange = () => {};  // the host's pushes while it watches the key
  let watchWanted = false;     // some page listens for key changes
  let watchedOn = null;        // the port whose host was asked to watch
  let warmedOn = null;         // the port whose host was warmed

  // Sends the next page's next request once the one at the host has settled.
  function pump() {
    if (sending) return;
    for (const [page, jobs] of turns) {
      turns.delete(page);
      const job = jobs.shift();
      if (jobs.length) turns.set(page, jobs);   // to the back of the turn order
      sending = true;
      job().finally(() => { sending = false; pump(); });
      return;
    }
  }

  function inTurn(page, run) {
    return new Promise((settle) => {
      const jobs = turns.get(page) || [];
      jobs.push(() => run().then(settle));
      if (!turns.has(page)) turns.set(page, jobs);
      pump();
    });
  }

  const major = (version) => String(version).split(".")[0];

  // Settles every request sent on `which` (a port that closed or was let go).
  function settleOn(which, error) {
    for (const [id, w] of waiting) {
      if (w.on !== which) continue;
      waiting.delete(id);
      clearTimeout(w.timer);
      w.settle({ error });
    }
  }

  function open() {
    const opened = chrome.runtime.connectNative(QRB_CONFIG.nativeHost);
    port = opened;
    opened.onMessage.addListener((reply) => {
      // A push carries no id: only the host sends it, and only while it watches.
      if (reply && reply.id === undefined && reply.type === "keychange" && port === opened) {
        const v = reply.value || {};
        if (Number.isInteger(v.state) && typeof v.serial === "string") onKeyChange({ state: v.state, serial: v.serial });
        return;
      }
      const w = reply && waiting.get(reply.id);
      if (!w) return;
      waiting.delete(reply.id);
      clearTimeout(w.timer);
      w.settle(reply.error !== undefined ? { error: qrbHostError(reply) } : { reply });
    });
    opened.onDisconnect.addListener(() => {
      const error = qrbNativeFailure(qrbDisconnectReason(opened));
      if (port === opened) { port = null; handshake = null; }
      settleOn(opened, error);
      // A host that ended while pages listen is started again for them.
      if (watchWanted && watchedOn === opened) later(syncWatch, 1000);
    });
    // A host that cannot serve calls is let go, so that the next call tries
    // again and finds an updated host or a restored plug-in.
    handshake = request(opened, "hello", []).then(helloOutcome).then((outcome) => {
      if (outcome.error || (outcome.hello && !outcome.hello.pluginLoaded)) drop(opened);
      return outcome;
    });
  }

  const later = (fn, ms) => setTimeout(fn, ms);

  // The host watches while some page listens, on whichever port is open.
  let syncing = false;
  async function syncWatch() {
    if (syncing) return;
    syncing = true;
    try {
      for (;;) {
        if (watchWanted && !port) open();
        const on = port;
        if (!on || (watchWanted ? watchedOn === on : watchedOn !== on)) return;
        const outcome = await handshake;
        if (outcome.error || !outcome.hello || !outcome.hello.pluginLoaded || port !== on) return;
        const wanted = watchWanted;
        const answer = await inTurn(null, () => request(on, wanted ? "watch" : "unwatch", []));
        if (answer.error) return;   // an older host: no pushes (the pages hear of no change)
        watchedOn = wanted ? on : null;
      }
    } finally {
      syncing = false;
    }
  }

  // A port we close ourselves: the browser reports no disconnect for it, so
  // its requests are settled here, and the pages' turns go on.
  function drop(which) {
    if (port === which) { port = null; handshake = null; }
    try { which.disconnect(); } catch (e) { /* already closed */ }
    settleOn(which, qrbError("HOST_FAILED", "the native host was let go"));
  }

  // A request on `on`; resolves to { reply } or { error }, never rejects.
  // `extra`: more members of the request ({ serial }).
  function request(on, method, args, extra) {
    return new Promise((settle) => {
      const id = nextId;
      nextId = nextId >= 0x7fffffff ? 1 : nextId + 1;
      const timer = setTimeout(() => {
        waiting.delete(id);
        settle({ error: qrbError("TIMEOUT", `the native host did not answer ${method} in time`) });
      }, QRB_CONFIG.callTimeoutMs);
      waiting.set(id, { settle, timer, on });
      try {
        on.postMessage({ id, method, args, ...extra });
      } catch (e) {
        waiting.delete(id);
        clearTimeout(timer);
        settle({ error: qrbNativeFailure(String(e && e.message)) });
      }
    });
  }

  // { hello } for a host of our protocol major, { legacy } for a host of the
  // first protocol (it has no `hello` and answers it with an error), or
  // { error } for anything that stops calls.
  function helloOutcome(outcome) {
    const versions = { extensionProtocol: QRB_PROTOCOL, extension: chrome.runtime.getManifest().version };
    if (outcome.error) {
      if (outcome.error.code !== "SCRIPT_ERROR" && outcome.error.code !== "BAD_REQUEST") return outcome;
      const detail = { ...versions, hostProtocol: null, host: null, plugin: null, update: "host" };
      return { legacy: qrbError("VERSION_MISMATCH", "the native host is older than the extension", detail) };
    }
    const hello = outcome.reply.value || {};
    if (outcome.reply.type !== "hello" || typeof hello.protocol !== "string") {
      return { error: qrbError("BAD_REQUEST", "the native host gave no handshake") };
    }
    const info = { protocol: QRB_PROTOCOL, extension: versions.extension, host: hello.host ?? null,
                   plugin: hello.plugin ?? null, pluginLoaded: hello.pluginLoaded === true };
    if (major(hello.protocol) !== major(QRB_PROTOCOL)) {
      const older = Number(major(hello.protocol)) < Number(major(QRB_PROTOCOL)) ? "host" : "extension";
      return { error: qrbError("VERSION_MISMATCH", `the native host speaks protocol ${hello.protocol}`,
                               { ...versions, hostProtocol: hello.protocol, host: info.host,
                                 plugin: info.plugin, update: older }) };
    }
    if (hello.problem !== undefined) info.problem = String(hello.problem);
    return { hello: info };
  }

  return {
    // At a served page's load: the host started, its handshake done and one
    // key operation made, so that the page's first call finds the module
    // loaded and the key's monitor running. Once per port.
    async warm() {
      const outcome = await this.hello();
      const on = port;
      if (!on || warmedOn === on || !outcome.hello || !outcome.hello.pluginLoaded) return;
      warmedOn = on;
      await inTurn(null, () => request(on, "warm", []));
    },
    // Key changes go to `listener` ({ state, serial }) while `watch(true)`.
    onKeyChange(listener) { onKeyChange = listener; },
    watch(on) {
      watchWanted = on;
      syncWatch();
    },
    // The host let go (no served page is open any more). Only served pages
    // listen for key changes, so a watch still wanted now is one waiting out
    // its moment after the last listener closed: it goes with the host.
    release() {
      if (port) drop(port);
    },
    // The handshake's outcome for the current port, opening one if needed.
    hello() {
      if (!port) open();
      return handshake;
    },
    // After the handshake: null when the host serves method calls, else the
    // error every call gets.
    async unservable() {
      const outcome = await this.hello();
      if (outcome.error) return outcome.error;
      const hello = outcome.hello;
      if (hello && !hello.pluginLoaded) {
        const problem = hello.problem || "the plug-in is not loaded";
        return qrbError("PLUGIN_MISSING", problem, { protocol: hello.protocol, extension: hello.extension,
                                                     host: hello.host, plugin: hello.plugin, problem });
      }
      return port ? null : qrbError("HOST_FAILED", "the native host ended");
    },
    // A method call after the handshake, in `page`'s turn: resolves to
    // { reply } or { error }.
    async call(method, args, extra, page = null) {
      const error = await this.unservable();
      if (error) return { error };
      return inTurn(page, () => (port ? request(port, method, args, extra)
                                      : Promise.resolve({ error: qrbError("HOST_FAILED", "the native host ended") })));
    },
  };
})();

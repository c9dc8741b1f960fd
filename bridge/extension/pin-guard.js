// Wrong PINs in a row, per key (by serial number), kept in storage.local so
// that a browser restart does not forget them. After QRB_FREE_PIN_TRIES
// wrong ones the next try needs the user's confirmation, so that no page can
// spend the key's tries and lock it alone (the key's own flags ask earlier:
// background.js).
// PIN calls run one after another so that two tabs cannot both slip under
// the count.
self.QRB_FREE_PIN_TRIES = 3;

const qrbPinGuard = (() => {
  const memory = new Map();   // where storage.local is missing
  const store = chrome.storage && chrome.storage.local;
  let chain = Promise.resolve();

  async function wrong(serial) {
    if (!store) return memory.get(serial) || 0;
    const all = (await store.get("wrongPins")).wrongPins || {};
    return Object.prototype.hasOwnProperty.call(all, serial) ? all[serial] : 0;
  }

  async function setWrong(serial, count) {
    if (!store) { memory.set(serial, count); return; }
    const all = (await store.get("wrongPins")).wrongPins || {};
    all[serial] = count;
    await store.set({ wrongPins: all });
  }

  return {
    // Runs `job` after every PIN call before it has ended.
    serialize(job) {
      const run = chain.then(job);
      chain = run.catch(() => {});
      return run;
    },
    wrong,
    setWrong,
  };
})();

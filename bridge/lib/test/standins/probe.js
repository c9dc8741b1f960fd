// Test helpers inside the page: run the library (the module, or the
// plain-script build when the page loaded it) and bring back plain records
// of what it gave.
window.QRBProbe = (() => {
  const library = () => window.QRBankUKeyLib ? Promise.resolve(window.QRBankUKeyLib)
                                              : import("/lib/qrbank-ukey.js");
  const outcome = (error) => ({ error: { name: error.name, code: error.code === undefined ? null : error.code,
                                         detail: error.detail === undefined ? null : error.detail } });
  const settle = (promise) => promise.then((value) => ({ value }), outcome);
  const pageFacts = () => ({
    log: window.QRBStandinExtension ? window.QRBStandinExtension.log.slice() : null,
    pluginCalls: window.QRBStandinPlugin ? window.QRBStandinPlugin.calls.slice() : null,
    objects: document.querySelectorAll("object").length,
  });

  // connect(options): channel or failure, with what the stand-ins saw.
  // With appearIn, the extension stand-in appears that many ms after the call.
  async function connect(options, appearIn) {
    const lib = await library();
    const started = performance.now();
    if (appearIn !== undefined) window.QRBStandinExtension.appearIn(appearIn);
    const result = await settle(lib.connect(options).then((ukey) => ukey.channel));
    return Object.assign(result, { elapsed: performance.now() - started }, pageFacts());
  }

  // Connects, then makes each call [method, args]: their outcomes.
  async function calls(list, options) {
    const lib = await library();
    const ukey = await lib.connect(options);
    const results = [];
    for (const [method, args] of list) results.push(await settle(ukey[method](...args)));
    return Object.assign({ channel: ukey.channel, results }, pageFacts());
  }

  async function status(options, viaConnection) {
    const lib = await library();
    if (!viaConnection) return lib.status(options);
    const ukey = await lib.connect(options);
    return ukey.status();
  }
  return { connect, calls, status };
})();

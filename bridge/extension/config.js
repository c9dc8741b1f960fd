// The origins the extension serves (the bank's sites), each on any port of
// its host. The demo serves the test server on 127.0.0.1; a release lists the bank's origins here and in
// manifest.json ("matches" of the content script and of page.js).
self.QRB_ALLOWED_ORIGINS = ["http://127.0.0.1"];
self.QRB_NATIVE_HOST = "com.qrbank.ukey";

// A page once the extension serves it. A browser just started with an
// extension may open its first pages before the extension's content scripts
// are registered (headless Chromium does with --load-extension), and a page
// loaded then never gets them. The extension defines window.QRBankUKey at
// document start, so a loaded page without it is loaded again, until it has
// it or `timeout` ms have passed.
//
//   if (!await loadServed(tab, url)) ...   // the extension never served it
export async function loadServed(tab, url, { timeout = 30000 } = {}) {
  const deadline = Date.now() + timeout;
  await tab.goto(url, { waitUntil: "load" });
  for (;;) {
    if (await tab.evaluate(() => Object.prototype.hasOwnProperty.call(window, "QRBankUKey"))) return true;
    if (Date.now() >= deadline) return false;
    await tab.reload({ waitUntil: "load" });
  }
}

// Waits until the extension serves pages of `url`'s origin, in a tab of its
// own, closed again; throws when it does not within `timeout` ms. Pages
// opened afterwards get the content scripts at once.
export async function untilServed(browser, url, options = {}) {
  const tab = await browser.newPage();
  try {
    if (!await loadServed(tab, url, options)) {
      throw new Error(`the extension did not serve ${url} within ${(options.timeout ?? 30000) / 1000} s`);
    }
  } finally {
    await tab.close().catch(() => {});
  }
}

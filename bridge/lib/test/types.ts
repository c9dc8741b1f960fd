// A bank page's use of the library, checked against qrbank-ukey.d.ts by the
// TypeScript compiler (tsc --noEmit --strict): the declared names, the
// methods' argument and result types, the error codes and details.
import { connect, status, CODES, METHODS, KEY_POLL_MS, type KeyChangeEvent, type QRBankUKeyError, type UKey } from "../qrbank-ukey.js";

async function page(): Promise<string> {
  try {
    const ukey: UKey = await connect({ timeout: 5000, callTimeout: 0 });
    const state: number = await ukey.GetUsbkeyState();
    const serial: string = await ukey.GetUsbkeySN();
    const right: boolean = await ukey.VeryfyUserPin("123456");
    const changed: boolean = await ukey.ChangeUserPin("123456", "654321");
    const sn: string = await ukey.GetCertSnNew("SM2Sign");
    // KeyInit and Uninst answer 1 or 0, as the plug-in does.
    const initialised = (await ukey.KeyInit(null)) === 1;
    const uninstalling: number = await ukey.Uninst();
    // @ts-expect-error: KeyInit gives a number, not a boolean
    const asBoolean: boolean = await ukey.KeyInit("111111");
    const report = await ukey.status();
    const channel: "extension" | "npapi" | null = report.channel;
    const plugin: string | null = ukey.versions.plugin;
    // @ts-expect-error: GetUsbkeyState gives a number, not a string
    const wrong: string = await ukey.GetUsbkeyState();
    // @ts-expect-error: no such method
    await ukey.GetUsbKeySN();
    return `${state} ${serial} ${right} ${changed} ${sn} ${channel} ${plugin} ${wrong} ${METHODS.length} ${initialised} ${uninstalling} ${asBoolean}`;
  } catch (e) {
    const error = e as QRBankUKeyError;
    if (error.code === CODES.VERSION_MISMATCH) {
      const update: "extension" | "host" | "library" = error.detail.update;
      return update;
    }
    if (error.code === "PLUGIN_MISSING") return error.detail?.host ?? "";
    // @ts-expect-error: not a code of the library
    if (error.code === "NO_SUCH_CODE") return "";
    return error.code;
  }
}

async function support(): Promise<void> {
  const report = await status();
  const code: string | null | undefined = report.code;
  const lib = window.QRBankUKeyLib;
  if (lib) await lib.connect();
  void code;
}
// Key changes: the event's detail as GetUsbkeyState and GetUsbkeySN answer.
function watchKey(ukey: UKey): () => void {
  const onChange = (e: KeyChangeEvent) => {
    const state: number = e.detail.state;
    const serial: string = e.detail.serial;
    // @ts-expect-error: the detail is read-only
    e.detail.serial = "";
    void state;
    void serial;
  };
  ukey.addEventListener("keychange", onChange);
  // @ts-expect-error: keychange is the one event
  ukey.addEventListener("click", onChange);
  const every: 500 = KEY_POLL_MS;
  void every;
  return () => ukey.removeEventListener("keychange", onChange);
}
void page;
void watchKey;
void support;

// Types of the QRBank UKey page library (qrbank-ukey.js; the plain-script
// build puts the same exports on window.QRBankUKeyLib).

export declare const PROTOCOL: "1.0";
export declare const MIME_TYPE: "application/npTVAPIForQRBank";

export type MethodName =
  | "GetUsbkeyState" | "GetUsbkeySN" | "GetCertDN" | "GetCertSn" | "GetCertSnNew"
  | "GetCertBeginDate" | "GetCertEndDate" | "VeryfyUserPin" | "ChangeUserPin"
  | "KeyInit" | "Uninst" | "GetCtrlVersion";
export declare const METHODS: readonly MethodName[];

export type ErrorCode =
  | "EXTENSION_MISSING" | "HOST_MISSING" | "HOST_FAILED" | "PLUGIN_MISSING" | "VERSION_MISMATCH"
  | "ORIGIN_REFUSED" | "USER_DECLINED" | "TIMEOUT" | "SCRIPT_ERROR" | "BAD_REQUEST" | "TOO_LARGE"
  /** VeryfyUserPin or ChangeUserPin on a key whose PIN is locked: the key was not asked. */
  | "PIN_LOCKED"
  /** This page already has about 8 calls waiting for the key: refused at once, nothing sent. */
  | "BUSY"
  /** Only in status(): the key's middleware (its Cryptoki module) is not installed. */
  | "MIDDLEWARE_MISSING"
  /** VeryfyUserPin(pin) or ChangeUserPin(old, new) through an extension built
   *  with PAGE_PINS=OFF: it takes PINs only in its own window. */
  | "PIN_WINDOW_REQUIRED"
  /** verifyPinInWindow() or changePinInWindow() where no PIN window exists
   *  (the NPAPI plug-in, or an extension without them): ask in the page. */
  | "PIN_WINDOW_UNAVAILABLE";
export declare const CODES: { readonly [C in ErrorCode]: C };

/** Certificate kinds GetCertSnNew names. */
export type CertKind = "SM2Sign" | "RSA2048" | "RSA1024" | "SM2Enc";

export interface VersionMismatchDetail {
  libraryProtocol?: string;
  extensionProtocol: string | null;
  hostProtocol?: string | null;
  extension: string | null;
  host: string | null;
  plugin: string | null;
  /** The part with the older protocol major, which needs the update. */
  update: "extension" | "host" | "library";
}

export interface PluginMissingDetail {
  protocol?: string | null;
  extension: string | null;
  host: string | null;
  plugin: string | null;
  problem?: string | null;
}

/** Every rejection of the library. Switch on `code`, never on `message`;
 *  the code tells which `detail` comes with it. */
export type QRBankUKeyError = Error & { name: "QRBankUKeyError" } & (
  | { code: "VERSION_MISMATCH"; detail: VersionMismatchDetail }
  | { code: "PLUGIN_MISSING"; detail?: PluginMissingDetail }
  | { code: Exclude<ErrorCode, "VERSION_MISMATCH" | "PLUGIN_MISSING">; detail?: Record<string, unknown> });

export type PinState = "ok" | "countLow" | "finalTry" | "locked";

export interface Status {
  channel: "extension" | "npapi" | null;
  /** The failure's code from the exported status(); "MIDDLEWARE_MISSING"
   *  when the channel works but the key's middleware is not installed (key
   *  "unknown": tell the customer to install the key's software); else null. */
  code?: ErrorCode | null;
  protocol: string | null;
  extension: string | null;
  host: string | null;
  plugin: string | null;
  /** GetUsbkeyState's answer: 2 no key, 3 one key, 4 two or more. */
  keyState: number | null;
  key: "absent" | "present" | "several" | "unknown" | null;
  /** The one key's PIN state from the key's own flags: "countLow" after a
   *  wrong PIN, "finalTry" with one try left, "locked" when it refuses every
   *  PIN. null with no key, several keys, the middleware missing, or through
   *  NPAPI (which cannot tell). */
  pin: PinState | null;
  detail?: QRBankUKeyError["detail"] | null;
}

/** The twelve methods: each a Promise of what the NPAPI method returns. */
export interface Versions {
  protocol: string | null;
  extension: string | null;
  host: string | null;
  /** The DLL's file version through the extension; null through NPAPI (see status()). */
  plugin: string | null;
}

/** What a keychange listener gets: the key as GetUsbkeyState (2, 3 or 4)
 *  and GetUsbkeySN ("" with none or several) now answer. */
export interface KeyChangeDetail {
  readonly state: 2 | 3 | 4 | number;
  readonly serial: string;
}
export interface KeyChangeEvent {
  readonly type: "keychange";
  readonly detail: Readonly<KeyChangeDetail>;
}
export type KeyChangeListener = (event: KeyChangeEvent) => void;

/** ms between the library's own polls of the key, where nothing pushes
 *  changes (NPAPI, or an extension without events). */
export declare const KEY_POLL_MS: 500;

export interface UKey {
  readonly channel: "extension" | "npapi";
  /** What the handshake reported. */
  readonly versions: Readonly<Versions>;
  /** 2 no key, 3 one key, 4 two or more. */
  GetUsbkeyState(): Promise<number>;
  /** The serial number of the one key; "" with none or several. */
  GetUsbkeySN(): Promise<string>;
  GetCertDN(...ignored: unknown[]): Promise<string>;
  GetCertSn(...ignored: unknown[]): Promise<string>;
  GetCertSnNew(kind: CertKind | string | null): Promise<string>;
  GetCertBeginDate(...ignored: unknown[]): Promise<string>;
  GetCertEndDate(...ignored: unknown[]): Promise<string>;
  VeryfyUserPin(pin: string | null): Promise<boolean>;
  ChangeUserPin(oldPin: string | null, newPin: string | null): Promise<boolean>;
  /** Erases the key and sets a user PIN (the default one with null):
   *  1 when the key was initialised, 0 when not. */
  KeyInit(userPin: string | null): Promise<number>;
  /** Starts the middleware's uninstaller: 1 when it was started, 0 when not. */
  Uninst(): Promise<number>;
  GetCtrlVersion(...ignored: unknown[]): Promise<string>;
  /** The user types the PIN in the extension's own window (naming the page's
   *  origin and the key's serial, showing the key's tries); the page never
   *  sees it. true right, false wrong (or no key); rejects USER_DECLINED
   *  (Escape, closed, another window open), PIN_LOCKED (no window opens),
   *  PIN_WINDOW_UNAVAILABLE through NPAPI. */
  verifyPinInWindow(): Promise<boolean>;
  /** The same window with the current PIN and the new one twice, the new one
   *  checked against the key's length range before anything is sent. true
   *  changed, false not (wrong current PIN, or refused by the key); rejects as
   *  verifyPinInWindow. */
  changePinInWindow(): Promise<boolean>;
  status(): Promise<Status>;
  /** A listener for each time the key goes or comes back (or another key
   *  takes its place): pushed by the extension's native host, or polled
   *  every KEY_POLL_MS through NPAPI. The first event is the first change
   *  after the first listener was added. The same listener once only. */
  addEventListener(type: "keychange", listener: KeyChangeListener): void;
  removeEventListener(type: "keychange", listener: KeyChangeListener): void;
}

export interface ConnectOptions {
  /** ms for finding the channel and the handshake (default 5000); with
   *  neither channel, EXTENSION_MISSING comes at the latest 2 s after the
   *  page's load event. */
  timeout?: number;
  /** ms for each call through the extension; 0 or absent: no limit. */
  callTimeout?: number;
}

export declare function connect(options?: ConnectOptions): Promise<UKey>;
export declare function status(options?: ConnectOptions): Promise<Status>;

declare global {
  interface Window {
    QRBankUKeyLib?: {
      readonly PROTOCOL: typeof PROTOCOL;
      readonly MIME_TYPE: typeof MIME_TYPE;
      readonly METHODS: typeof METHODS;
      readonly CODES: typeof CODES;
      readonly KEY_POLL_MS: typeof KEY_POLL_MS;
      connect: typeof connect;
      status: typeof status;
    };
  }
}

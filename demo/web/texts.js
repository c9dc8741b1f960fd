// What the demo bank page says, in Chinese and English. Each advice tells
// the customer what to do about the part that is missing.
export const ADVICE = {
  EXTENSION_MISSING: {
    zh: "请安装 QRBank UKey 浏览器扩展，然后刷新本页。",
    en: "Install the QRBank UKey browser extension, then reload this page.",
  },
  HOST_MISSING: {
    zh: "请运行 QRBank UKey 安装程序，安装完成后重新启动浏览器。",
    en: "Run the QRBank UKey installer, then restart your browser.",
  },
  HOST_FAILED: {
    zh: "UKey 助手程序意外退出。请再次运行 QRBank UKey 安装程序进行修复，然后刷新本页。",
    en: "The UKey helper program stopped. Run the QRBank UKey installer again to repair it, then reload this page.",
  },
  PLUGIN_MISSING: {
    zh: "UKey 控件文件缺失。请再次运行 QRBank UKey 安装程序进行修复，然后重新启动浏览器。",
    en: "The UKey control file is missing. Run the QRBank UKey installer again to repair it, then restart your browser.",
  },
  UPDATE_EXTENSION: {
    zh: "请将 QRBank UKey 浏览器扩展更新到最新版本，然后刷新本页。",
    en: "Update the QRBank UKey browser extension to its latest version, then reload this page.",
  },
  UPDATE_HOST: {
    zh: "请下载并运行最新的 QRBank UKey 安装程序进行更新，然后重新启动浏览器。",
    en: "Download and run the latest QRBank UKey installer to update, then restart your browser.",
  },
  UPDATE_LIBRARY: {
    zh: "本页面的 UKey 组件版本过旧。请稍后再试，或联系银行客服。",
    en: "This page's UKey component is out of date. Please try again later or contact the bank.",
  },
  ORIGIN_REFUSED: {
    zh: "UKey 不为本网址服务。请确认您打开的是银行的官方网址。",
    en: "Your UKey does not serve this address. Check that you opened the bank's official address.",
  },
  TIMEOUT: {
    zh: "UKey 没有及时响应。请刷新本页；如果仍无响应，请重新启动浏览器。",
    en: "The UKey did not answer in time. Reload this page; if it still does not answer, restart your browser.",
  },
  SCRIPT_ERROR: {
    zh: "UKey 拒绝了本次请求。请刷新本页后重试。",
    en: "The UKey refused the request. Reload this page and try again.",
  },
  MIDDLEWARE_MISSING: {
    zh: "未找到 UKey 的驱动程序。请安装 UKey 驱动程序（运行 QRBank UKey 安装程序），然后重新插入 UKey 并刷新本页。如仍有问题，请联系银行客服，客服会用诊断工具 qrbdoctor 检查。",
    en: "Your UKey's software is not installed. Install it (run the QRBank UKey installer), then plug the key in again and reload this page. If that does not help, call the bank's support desk; they check it with the qrbdoctor diagnosis.",
  },
  PIN_LOCKED: {
    zh: "UKey 的 PIN 码已锁定，正确的 PIN 码也无法使用。请勿再试，请联系银行客服解锁。",
    en: "Your UKey's PIN is locked: even the right PIN is refused now. Do not try again; call the bank's support desk to unlock it.",
  },
  PIN_FINAL_TRY: {
    zh: "只剩最后一次机会：再输错一次 UKey 就会锁定。如不确定 PIN 码，请勿尝试，请联系银行客服。",
    en: "One try left: one more wrong PIN locks your UKey. If you are not sure of the PIN, do not try; call the bank's support desk.",
  },
  PIN_COUNT_LOW: {
    zh: "上次输入的 PIN 码有误。请谨慎输入：再错几次 UKey 就会锁定。",
    en: "A wrong PIN was entered since the last right one. Enter it with care: a few more wrong PINs lock your UKey.",
  },
  KEY_ABSENT: {
    zh: "请插入您的 UKey，然后点击“重新检测”。",
    en: "Plug your UKey in, then press \"Check again\".",
  },
  KEY_SEVERAL: {
    zh: "检测到多个 UKey。请只保留一个 UKey，然后点击“重新检测”。",
    en: "More than one UKey is plugged in. Keep only one, then press \"Check again\".",
  },
  KEY_PRESENT: {
    zh: "UKey 已插入，可以使用。",
    en: "Your UKey is plugged in and ready.",
  },
  USER_DECLINED: {
    zh: "您已拒绝本次操作，UKey 上没有任何改动。",
    en: "You declined the operation; nothing on your UKey was changed.",
  },
  PIN_WINDOW_REQUIRED: {
    zh: "本浏览器扩展只在它自己的窗口中接收 PIN 码。",
    en: "This browser's extension takes the PIN only in its own window.",
  },
  PIN_RIGHT: { zh: "PIN 码正确。", en: "The PIN is correct." },
  PIN_WRONG: {
    zh: "PIN 码错误。多次输错会锁定 UKey，请谨慎输入。",
    en: "The PIN is wrong. Too many wrong PINs lock the UKey: enter it with care.",
  },
  INIT_DONE: { zh: "UKey 已初始化。", en: "The UKey has been initialised." },
  INIT_FAILED: { zh: "UKey 初始化失败。", en: "The UKey could not be initialised." },
};

// The advice for a library error code (and, for VERSION_MISMATCH, the part
// that needs the update).
export function adviceFor(error) {
  if (error.code === "VERSION_MISMATCH") {
    const update = error.detail && error.detail.update;
    if (update === "host") return "UPDATE_HOST";
    if (update === "library") return "UPDATE_LIBRARY";
    return "UPDATE_EXTENSION";
  }
  if (error.code === "BAD_REQUEST" || error.code === "TOO_LARGE") return "SCRIPT_ERROR";
  return ADVICE[error.code] ? error.code : "SCRIPT_ERROR";
}

export const CHANNELS = {
  extension: { zh: "浏览器扩展", en: "browser extension" },
  npapi: { zh: "NPAPI 控件", en: "NPAPI plug-in" },
  none: { zh: "无", en: "none" },
};

export const KEY_STATES = {
  absent: { zh: "未插入", en: "not plugged in" },
  present: { zh: "已插入", en: "plugged in" },
  several: { zh: "多个", en: "several" },
  unknown: { zh: "未知", en: "unknown" },
};

// The consent window: asks the service worker what it is for (the token in
// the address names it) and sends back the user's answer. It names the key
// by its serial number. Allow takes no click until the window has been shown
// and focused for a second, counted again each time it regains focus, so
// that a window popped up over it cannot take a click meant for another.
(() => {
  const token = location.hash.slice(1);
  const texts = {
    KeyInit: ["初始化 USB Key：删除其中全部证书，并把 PIN 重置为初始值。",
              "initialise the USB key: erase all its certificates and reset its PIN to its initial value."],
    KeyInitChosen: ["初始化 USB Key：删除其中全部证书，并把 PIN 设为该网页选定的值。",
                    "initialise the USB key: erase all its certificates and set its PIN to one the page chose."],
    Uninst: ["卸载 USB Key 的驱动程序（卸载程序以管理员权限运行）。",
             "uninstall the USB key's middleware (the uninstaller runs with administrator rights)."],
    VeryfyUserPin: ["再试一次 PIN。", "try the PIN again."],
    ChangeUserPin: ["修改 PIN。", "change the PIN."],
    verifyPinInWindow: ["核对 USB Key 的 PIN（PIN 只在本窗口输入，网页看不到）。",
                        "check the USB key's PIN (typed only in this window; the page never sees it)."],
    changePinInWindow: ["修改 USB Key 的 PIN（PIN 只在本窗口输入，网页看不到）。",
                        "change the USB key's PIN (typed only in this window; the page never sees it)."],
  };
  // The key's tries as its own flags tell them, shown above a PIN input.
  const triesLeft = {
    ok: ["USB Key 未报告输错过 PIN。", "The key reports no wrong PIN so far."],
    countLow: ["USB Key 报告已输错过 PIN，剩余次数不多。", "The key reports wrong PINs before: few tries are left."],
    finalTry: ["最后一次机会：PIN 错误将锁定 USB Key。", "Final try: a wrong PIN locks the key."],
  };
  // Why a PIN try needs the user: the key's own flags first, then the count.
  const tries = {
    finalTry: ["USB Key 只剩最后一次机会：这次 PIN 错误将锁定 USB Key。",
               "The key has one try left: a wrong PIN now locks it."],
    countLow: ["USB Key 报告之前已输错过 PIN（在本机或其他电脑上），剩余次数不多，再错几次将被锁定。",
               "The key reports wrong PINs entered before (here or on another computer): few tries are left; a few more wrong ones lock it."],
    wrong: ["已连续输错 {n} 次，再错几次 USB Key 将被锁定。",
            "It was wrong {n} times in a row; a few more and the key locks."],
  };
  const send = (message) => chrome.runtime.sendMessage({ consentToken: token, ...message });
  send({}).then((about) => {
    if (!about) { window.close(); return; }
    let [zh, en] = texts[about.operation === "KeyInit" && about.chosenPin ? "KeyInitChosen" : about.operation] ||
                   [about.operation, about.operation];
    if (about.operation === "VeryfyUserPin" || about.operation === "ChangeUserPin") {
      for (const why of [tries[about.pin], about.wrong > 0 ? tries.wrong : null]) {
        if (!why) continue;
        zh += why[0].replace("{n}", String(about.wrong));
        en += " " + why[1].replace("{n}", String(about.wrong));
      }
    }
    document.body.dataset.pin = about.pin || "";
    document.getElementById("origin").textContent = about.origin;
    document.getElementById("origin-en").textContent = about.origin;
    document.getElementById("what-zh").textContent = zh;
    document.getElementById("what-en").textContent = en;
    if (typeof about.serial === "string") {
      const serial = about.serial.trim();
      document.getElementById("serial").textContent = serial || "无 none";
      document.getElementById("key").hidden = false;
      document.body.dataset.serial = serial;
    }
    document.body.dataset.operation = about.operation;
    if (about.pinEntry) pinEntry(about);
    document.body.dataset.ready = "true";
  });

  // The masked inputs of a PIN window: one PIN to check, or the old one and
  // the new one twice, the new one checked against the key's length range
  // before anything is sent.
  const input = (name) => document.getElementById(`pin-${name}`);
  let change = false;
  let range = null;
  function pinEntry(about) {
    change = about.pinEntry === 2;
    range = about.pinLength && Number.isInteger(about.pinLength.min) && Number.isInteger(about.pinLength.max)
      ? about.pinLength : null;
    document.getElementById("pins").hidden = false;
    const tries = triesLeft[about.pin];
    let [zh, en] = tries || ["", ""];
    if (about.wrong > 0) {
      zh += `本浏览器已连续输错 ${about.wrong} 次。`;
      en += ` It was wrong ${about.wrong} times in a row in this browser.`;
    }
    document.getElementById("tries").textContent = `${zh} ${en}`.trim();
    document.getElementById("label-old").textContent = change ? "当前 PIN Current PIN" : "PIN";
    for (const row of ["row-new", "row-again"]) document.getElementById(row).hidden = !change;
    if (change && range) {
      const shown = document.getElementById("range");
      shown.textContent = `新 PIN 长度 ${range.min}–${range.max} 位。 The new PIN has ${range.min} to ${range.max} characters.`;
      shown.hidden = false;
    }
    document.getElementById("confirm").textContent = "确定 OK";
    input("old").focus();
  }
  // What is wrong with the typed PINs, or "" when they may be sent.
  function problem() {
    if (input("old").value === "") return "请输入 PIN。 Enter the PIN.";
    if (!change) return "";
    const fresh = input("new").value;
    if (range && (fresh.length < range.min || fresh.length > range.max)) {
      return `新 PIN 须为 ${range.min}–${range.max} 位。 The new PIN must have ${range.min} to ${range.max} characters.`;
    }
    if (fresh === "") return "请输入新 PIN。 Enter the new PIN.";
    if (fresh !== input("again").value) return "两次输入的新 PIN 不一致。 The new PINs differ.";
    return "";
  }
  function confirmPins() {
    const why = problem();
    document.getElementById("problem").textContent = why;
    if (why) return;
    const pins = change ? [input("old").value, input("new").value] : [input("old").value];
    for (const name of ["old", "new", "again"]) input(name).value = "";
    send({ answer: true, pins });
  }

  // Allow is armed a second after the window is both visible and focused.
  const allow = document.getElementById("confirm");
  let timer = null;
  const disarm = () => { clearTimeout(timer); timer = null; allow.disabled = true; delete document.body.dataset.armed; };
  const arm = () => {
    disarm();
    if (document.visibilityState !== "visible" || !document.hasFocus()) return;
    timer = setTimeout(() => { allow.disabled = false; document.body.dataset.armed = "true"; }, 1000);
  };
  window.addEventListener("focus", arm);
  window.addEventListener("blur", disarm);
  document.addEventListener("visibilitychange", arm);
  arm();
  const confirmed = () => {
    if (allow.disabled) return;
    if (document.getElementById("pins").hidden) send({ answer: true });
    else confirmPins();
  };
  allow.addEventListener("click", confirmed);
  document.getElementById("decline").addEventListener("click", () => send({ answer: false }));
  // The keyboard alone: Escape declines; Enter in a PIN input confirms (once armed).
  document.addEventListener("keydown", (event) => {
    if (event.key === "Escape") { event.preventDefault(); send({ answer: false }); }
    if (event.key === "Enter" && event.target instanceof HTMLInputElement) { event.preventDefault(); confirmed(); }
  });
})();

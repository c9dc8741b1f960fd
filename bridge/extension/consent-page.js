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
    document.body.dataset.ready = "true";
  });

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
  allow.addEventListener("click", () => { if (!allow.disabled) send({ answer: true }); });
  document.getElementById("decline").addEventListener("click", () => send({ answer: false }));
})();

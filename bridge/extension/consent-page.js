// The consent window: asks the service worker what it is for (the token in
// the address names it) and sends back the user's answer.
(() => {
  const token = location.hash.slice(1);
  const texts = {
    KeyInit: ["初始化 USB Key：删除其中全部证书，并把 PIN 重置为初始值。",
              "initialise the USB key: erase all its certificates and reset its PIN."],
    Uninst: ["卸载 USB Key 的驱动程序（卸载程序以管理员权限运行）。",
             "uninstall the USB key's middleware (the uninstaller runs with administrator rights)."],
    VeryfyUserPin: ["再试一次 PIN。已连续输错 {n} 次，再错几次 USB Key 将被锁定。",
                    "try the PIN again. It was wrong {n} times in a row; a few more and the key locks."],
    ChangeUserPin: ["修改 PIN。已连续输错 {n} 次，再错几次 USB Key 将被锁定。",
                    "change the PIN. The PIN was wrong {n} times in a row; a few more and the key locks."],
  };
  const send = (message) => chrome.runtime.sendMessage({ consentToken: token, ...message });
  send({}).then((about) => {
    if (!about) { window.close(); return; }
    const [zh, en] = (texts[about.operation] || [about.operation, about.operation])
      .map((t) => t.replace("{n}", String(about.tries)));
    document.getElementById("origin").textContent = about.origin;
    document.getElementById("origin-en").textContent = about.origin;
    document.getElementById("what-zh").textContent = zh;
    document.getElementById("what-en").textContent = en;
    document.body.dataset.operation = about.operation;
    document.body.dataset.ready = "true";
  });
  document.getElementById("confirm").addEventListener("click", () => send({ answer: true }));
  document.getElementById("decline").addEventListener("click", () => send({ answer: false }));
})();

#!/usr/bin/env bash
# The host's Debian package installed on this machine for real, as a bank
# customer's Debian 12 gets it, and found by both browsers: dpkg -i the
# package scripts/package-deb builds; /etc/qrbank-ukey/module names the
# virtual key (built with the package) as the vendor's module; Debian's
# Chromium and Firefox ESR, with private profiles and HOMEs that hold no host
# manifest of their own, load the development extension and a served page
# asks hello() and GetUsbkeySN() (system_browsers.mjs). Then dpkg --purge,
# and none of the package's files is left; /etc/qrbank-ukey/module is put
# back as it was (a trap does it when anything fails on the way).
#
# It changes the machine, so it runs only as root and when asked for
# (CI=true or QRB_SYSTEM_INSTALL_TEST=1); otherwise it is skipped (77).
#   system_install.sh ROOT NATIVE_BUILD
set -u
root=$1 build=$2
pkg=qrbank-ukey-host
if [ "$(id -u)" != 0 ]; then
  echo "skipped: installing the package system-wide needs root"; exit 77
fi
if [ "${CI:-}" != true ] && [ "${QRB_SYSTEM_INSTALL_TEST:-}" != 1 ]; then
  echo "skipped: it installs $pkg on this machine; set QRB_SYSTEM_INSTALL_TEST=1 (or CI=true) to run it"; exit 77
fi
fail=0
ok() { echo "ok: $1"; }
bad() { echo "FAIL: $1"; fail=1; }
# dpkg's state of the package: installed, config-files, half-installed, ...;
# empty or not-installed when dpkg has no trace of it.
on_machine() {
  local s
  s=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null)
  [ -n "$s" ] && [ "$s" != not-installed ]
}
if on_machine; then
  echo "FAIL: $pkg is already on this machine; the test would purge it: remove it first"; exit 1
fi
deb=$(bash "$root/scripts/package-deb" | tail -n 1)
if [ ! -f "$deb" ]; then echo "FAIL: scripts/package-deb made no package"; exit 1; fi
release=$(dirname "$deb")
vkey="$release/bin/libqrbvkey.so"
version=$(dpkg-deb -f "$deb" Version)
# The package's own paths ("./etc/..." in the archive) and which of them are
# there before it: those that are not must be gone after the purge.
mapfile -t paths < <(dpkg-deb --fsys-tarfile "$deb" | tar -t | sed -e 's|^\./|/|' -e 's|/$||' | grep -v '^/\?$')
for p in "${paths[@]}"; do
  [ -e "$p" ] || continue
  [ -d "$p" ] || { echo "FAIL: $p is on this machine before the package: it would be overwritten"; exit 1; }
done
before=()
for p in "${paths[@]}"; do [ -e "$p" ] && before+=("$p"); done

# ---- what the test changes, and putting it back -------------------------
work=$(mktemp -d)
config_dir=/etc/qrbank-ukey config=/etc/qrbank-ukey/module
had_dir=0; [ -d "$config_dir" ] && had_dir=1
had_config=0
if [ -e "$config" ] || [ -L "$config" ]; then had_config=1; cp -a "$config" "$work/module.before"; fi
restore() {
  if on_machine; then
    timeout 120 dpkg --purge "$pkg" >/dev/null 2>&1
  fi
  if [ "$had_config" = 1 ]; then cp -a "$work/module.before" "$config"
  else rm -f "$config"; fi
  [ "$had_dir" = 1 ] || rmdir "$config_dir" 2>/dev/null
  rm -rf "$work"
}
trap restore EXIT
trap 'exit 130' INT TERM HUP

# ---- installed -------------------------------------------------------------
export DEBIAN_FRONTEND=noninteractive
if timeout 120 dpkg -i "$deb" >"$work/dpkg.log" 2>&1; then ok "dpkg -i $(basename "$deb")"
else bad "dpkg -i: $(cat "$work/dpkg.log")"; exit 1; fi
mkdir -p "$config_dir"
echo "$vkey" > "$config"
ok "$config names $vkey"
# The installed manifests let in the development extension (this is not a
# release build): its Chromium id and its Firefox id.
if python3 - "$release/manifests/package/extension-ids" <<'PY'
import json, sys
ids = dict(line.split(" ", 1) for line in open(sys.argv[1]).read().splitlines())
dev, gecko = ids["development"].strip(), ids["firefox"].strip()
assert dev, "no development id: a release build?"
for f in ("/etc/chromium/native-messaging-hosts/com.qrbank.ukey.json",
          "/etc/opt/chrome/native-messaging-hosts/com.qrbank.ukey.json"):
    assert f"chrome-extension://{dev}/" in json.load(open(f))["allowed_origins"], f
assert gecko in json.load(open("/usr/lib/mozilla/native-messaging-hosts/com.qrbank.ukey.json"))["allowed_extensions"]
PY
then ok "the installed manifests let in the development extension"
else bad "the installed manifests do not let in the development extension"; fi

# A key file of this test's own serial: only the installed host, reading the
# module the configuration names, can answer it.
serial=QRBSYS0000000032
printf 'token 0\nserial %s\nlabel "System install"\npin 123456\n' "$serial" > "$work/system.key"
# The browsers start the host with their environment: no configuration of
# the build's may reach it.
unset QRB_UKEY_MODULE_CONFIG QRB_E2E_HOST_MANIFESTS
for browser in chromium firefox; do
  if timeout 240 node "$root/tests/native/deb/system_browsers.mjs" "$browser" "$build" "$work/system.key" \
       "$serial" "$version"; then ok "$browser finds the installed host"
  else bad "$browser and the installed host"; fi
done

# ---- purged ----------------------------------------------------------------
if timeout 120 dpkg --purge "$pkg" >"$work/dpkg.log" 2>&1; then ok "dpkg --purge $pkg"
else bad "dpkg --purge: $(cat "$work/dpkg.log")"; fi
left=()
for p in "${paths[@]}"; do
  [ -e "$p" ] || continue
  case " ${before[*]} " in *" $p "*) ;; *) left+=("$p") ;; esac
done
[ ${#left[@]} = 0 ] && ok "purge left none of the package's files" || bad "left after purge: ${left[*]}"
on_machine && bad "dpkg still knows $pkg" || ok "dpkg no longer knows $pkg"
exit $fail

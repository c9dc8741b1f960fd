#!/usr/bin/env bash
# The Linux host's Debian package as dpkg sees it: its control fields, the
# files where Chromium, Chrome and Firefox look for native messaging hosts
# (each naming the installed host and the extension ids), no sanitizer
# runtime, and the packaged host itself answering hello and a key method
# when unpacked (the virtual key named as the vendor's module).
#   check_deb.sh PACKAGE VKEY_SO FIXTURES
set -u
deb=$1 vkey=$2 fixtures=$3
fail=0
ok() { echo "ok: $1"; }
bad() { echo "FAIL: $1"; fail=1; }
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = qrbank-ukey-host ] && ok "package name" || bad "package name"
[ "$(field Architecture)" = "$(dpkg --print-architecture)" ] && ok "architecture" || bad "architecture"
case "$(field Depends)" in
  *libasan*|*libubsan*) bad "sanitizer runtime in Depends: $(field Depends)" ;;
  *libssl3*) ok "depends on libssl3, no sanitizer runtime" ;;
  *) bad "Depends: $(field Depends)" ;;
esac
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
dpkg-deb -x "$deb" "$work"
host=/usr/lib/qrbank-ukey/qrbank_ukey_host
[ -x "$work$host" ] && ok "host installed at $host" || bad "no $host"
for m in etc/chromium/native-messaging-hosts etc/opt/chrome/native-messaging-hosts \
         usr/lib/mozilla/native-messaging-hosts; do
  f="$work/$m/com.qrbank.ukey.json"
  if python3 - "$f" "$host" <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
assert m["name"] == "com.qrbank.ukey" and m["path"] == sys.argv[2] and m["type"] == "stdio"
ids = m.get("allowed_origins") or m.get("allowed_extensions")
assert ids and all(i for i in ids), ids
PY
  then ok "manifest /$m"; else bad "manifest /$m"; fi
done
if dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx /etc/chromium/native-messaging-hosts/com.qrbank.ukey.json
then ok "manifests in /etc are conffiles"; else bad "conffiles"; fi
echo "$vkey" > "$work/module"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
reply=$(QRB_UKEY_MODULE_CONFIG="$work/module" QRB_VKEY_FILE="$fixtures/demo.key" \
        python3 -c "
import sys; sys.path.insert(0, '$here/../host')
from native_messaging import talk
import os
rc, r = talk(['$work$host'], [{'id': 1, 'method': 'hello'}, {'id': 2, 'method': 'GetUsbkeySN'}], dict(os.environ))
print(rc, r[0]['value']['protocol'], r[1]['value'])")
[ "$reply" = "0 1.0 QRB2026000000001" ] && ok "packaged host answers: $reply" || bad "packaged host: $reply"
# dpkg installs and removes it (into a root of its own: the machine's
# browsers are not touched; dependencies are the machine's, not that root's).
inst="$work/dpkg-root"
mkdir -p "$inst/var/lib/dpkg/updates" "$inst/var/lib/dpkg/info"
: > "$inst/var/lib/dpkg/status"
dpkg_here() { dpkg --root="$inst" --admindir="$inst/var/lib/dpkg" --force-not-root --force-depends \
                   --force-script-chrootless --log=/dev/null "$@" >/dev/null 2>&1; }
if dpkg_here -i "$deb" && [ -f "$inst/etc/chromium/native-messaging-hosts/com.qrbank.ukey.json" ] &&
   [ -x "$inst$host" ]; then ok "dpkg installs it"; else bad "dpkg -i"; fi
if dpkg_here --purge qrbank-ukey-host && [ ! -e "$inst$host" ] &&
   [ ! -e "$inst/usr/lib/mozilla/native-messaging-hosts/com.qrbank.ukey.json" ]; then
  ok "dpkg purges it"; else bad "dpkg --purge"; fi
exit $fail

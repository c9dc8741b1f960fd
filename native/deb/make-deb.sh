#!/usr/bin/env bash
# Makes the Debian package of the Linux native host with Debian's own tools:
# dpkg-shlibdeps for the dependencies, dpkg-deb (owner root, no fakeroot
# needed) for the archive.
#   make-deb.sh HOST MANIFESTS VERSION OUT.deb
set -euo pipefail
host=$1 manifests=$2 version=$3 out=$4
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/root"
install -d "$root/DEBIAN" "$root/usr/lib/qrbank-ukey" "$root/usr/share/doc/qrbank-ukey-host" \
           "$root/etc/chromium/native-messaging-hosts" "$root/etc/opt/chrome/native-messaging-hosts" \
           "$root/usr/lib/mozilla/native-messaging-hosts"
install -m 0755 "$host" "$root/usr/lib/qrbank-ukey/qrbank_ukey_host"
strip --strip-unneeded "$root/usr/lib/qrbank-ukey/qrbank_ukey_host"
install -m 0644 "$manifests/chromium/com.qrbank.ukey.json" "$root/etc/chromium/native-messaging-hosts/"
install -m 0644 "$manifests/chromium/com.qrbank.ukey.json" "$root/etc/opt/chrome/native-messaging-hosts/"
install -m 0644 "$manifests/firefox/com.qrbank.ukey.json" "$root/usr/lib/mozilla/native-messaging-hosts/"
install -m 0644 "$here/README.Debian" "$root/usr/share/doc/qrbank-ukey-host/README.Debian"
# The manifests are configuration the package owns.
printf '%s\n' /etc/chromium/native-messaging-hosts/com.qrbank.ukey.json \
              /etc/opt/chrome/native-messaging-hosts/com.qrbank.ukey.json > "$root/DEBIAN/conffiles"
# dpkg-shlibdeps reads debian/control of a source tree: a minimal one.
mkdir -p "$work/src/debian"
printf 'Source: qrbank-ukey-host\n\nPackage: qrbank-ukey-host\nArchitecture: any\n' > "$work/src/debian/control"
depends=$(cd "$work/src" && dpkg-shlibdeps -O "$root/usr/lib/qrbank-ukey/qrbank_ukey_host" 2>/dev/null |
          sed -n 's/^shlibs:Depends=//p')
case "$depends" in
  *libasan*|*libubsan*) echo "make-deb: $host is a sanitizer build; package a plain one (scripts/package-deb)" >&2
                        exit 1 ;;
esac
size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
sed -e "s/@VERSION@/$version/" -e "s/@ARCH@/$(dpkg --print-architecture)/" \
    -e "s/@DEPENDS@/$depends/" -e "s/@SIZE@/$size/" "$here/control.in" > "$root/DEBIAN/control"
dpkg-deb --root-owner-group -Zxz --build "$root" "$out" >/dev/null

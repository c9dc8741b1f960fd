#!/usr/bin/env bash
# Builds the installer package from a built plug-in, signing the DLL and the
# package when a signing certificate is configured:
#   QRB_SIGN_PFX            PKCS#12 file with the code-signing certificate and key
#   QRB_SIGN_PASSWORD_FILE  file holding its password (read by osslsigncode
#                           itself, so the password is on no command line)
# Usage: make-msi.sh PLUGIN.dll VERSION OUT.msi HOST.exe MANIFESTS_DIR
# (MANIFESTS_DIR: the Windows native messaging manifests, chromium/ and firefox/)
set -euo pipefail
dll="$1"; version="$2"; out="$3"; host="$4"; manifests="$5"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
stage="$(dirname "$out")/stage"
rm -rf "$stage"
mkdir -p "$stage"
cp "$dll" "$stage/npTVAPIForQRBank.dll"
cp "$host" "$stage/qrbank_ukey_host.exe"
cp "$manifests/chromium/com.qrbank.ukey.json" "$stage/com.qrbank.ukey.chrome.json"
cp "$manifests/firefox/com.qrbank.ukey.json" "$stage/com.qrbank.ukey.firefox.json"

sign() {  # sign FILE: in place, when configured
    local file=$1
    osslsigncode sign -pkcs12 "$QRB_SIGN_PFX" -readpass "$QRB_SIGN_PASSWORD_FILE" \
        -n "QRBank UKey Browser Plug-in" -h sha256 -in "$file" -out "$file.signed" >/dev/null
    mv "$file.signed" "$file"
}
signing=no
if [ -n "${QRB_SIGN_PFX:-}" ]; then
    [ -r "$QRB_SIGN_PFX" ] || { echo "make-msi: QRB_SIGN_PFX is not readable" >&2; exit 1; }
    [ -r "${QRB_SIGN_PASSWORD_FILE:-}" ] || { echo "make-msi: set QRB_SIGN_PASSWORD_FILE" >&2; exit 1; }
    signing=yes
    sign "$stage/npTVAPIForQRBank.dll"
    sign "$stage/qrbank_ukey_host.exe"
fi
(cd "$stage" && wixl -a x86 -D Version="$version" -o "$out.tmp" "$here/npTVAPIForQRBank.wxs" 2>/dev/null)
mv "$out.tmp" "$out"
if [ $signing = yes ]; then
    sign "$out"
    echo "make-msi: $out (plug-in and package signed)"
else
    echo "make-msi: $out (unsigned: no signing certificate configured)"
fi

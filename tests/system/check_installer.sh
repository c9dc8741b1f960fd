#!/usr/bin/env bash
# The installer under Wine: install silently, find the plug-in through the
# registry as a browser does and call it, uninstall; reinstall and upgrade
# leave one registration; signing with a throwaway certificate verifies, and
# a DLL changed after signing does not.
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
msi="$1"; runner="$2"; dll="$3"; nmhost="$4"; manifests="$5"
export WINEPREFIX="${WINEPREFIX:-$here/../../.wineprefix}" WINEDEBUG=-all
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
ok() { echo "ok: $1"; }
bad() { echo "FAIL: $1"; fail=1; }
wine_q() { "$here/../../scripts/wine-run" "$@"; }
# The 32-bit view, as the 32-bit installer and browsers see it.
reg32() { wine_q reg "$@" /reg:32; }
registrations() { reg32 query 'HKLM\SOFTWARE\MozillaPlugins' 2>/dev/null | grep -c 'npTVAPIForQRBank$'; }
installed="$WINEPREFIX/drive_c/Program Files (x86)/QRBank UKey Plugin/npTVAPIForQRBank.dll"

wine_q msiexec /x "$msi" /qn >/dev/null 2>&1  # a clean start
reg32 add 'HKLM\SOFTWARE\MozillaPlugins\other.example' /v Path /d 'C:\other.dll' /f >/dev/null

wine_q msiexec /i "$msi" /qn && ok "installed" || bad "msiexec /i"
[ -f "$installed" ] && ok "plug-in in its own Program Files folder" || bad "no installed file"
printf 'GetCtrlVersion()\nGetUsbkeyState()\n' >"$tmp/p.page"
out=$(wine_q "$runner" --discover "$tmp/p.page" 2>&1)
grep -q 'plug-in: C:\\Program Files (x86)\\QRBank UKey Plugin\\npTVAPIForQRBank.dll' <<<"$out" \
    && ok "discovered through MozillaPlugins" || { bad "discovery"; echo "$out"; }
grep -qE 'GetCtrlVersion\(\) +string\(7\) "1,0,0,1"' <<<"$out" && grep -qE 'GetUsbkeyState\(\) +int 3' <<<"$out" \
    && ok "called through the registered plug-in" || { bad "calls"; echo "$out"; }
value=$(reg32 query 'HKLM\SOFTWARE\MozillaPlugins\@qrbank.com/npTVAPIForQRBank\MimeTypes\application/npTVAPIForQRBank' /v Suffixes 2>&1)
grep -q 'dll' <<<"$value" && ok "MimeTypes registered" || bad "MimeTypes: $value"

host_key() { reg32 query "HKLM\\SOFTWARE\\$1\\NativeMessagingHosts\\com.qrbank.ukey" /ve 2>&1; }
for browser in 'Google\Chrome' 'Mozilla'; do
    grep -q 'com.qrbank.ukey' <<<"$(host_key "$browser")" && ok "native messaging host registered for $browser" \
        || bad "native messaging host for $browser: $(host_key "$browser")"
done
[ -f "$(dirname "$installed")/qrbank_ukey_host.exe" ] && ok "native messaging host installed" || bad "no host file"

wine_q msiexec /i "$msi" /qn >/dev/null 2>&1
[ "$(registrations)" = 1 ] && ok "same version twice: one registration" || bad "registrations: $(registrations)"
# A newer build over the older one.
mkdir -p "$tmp/newer"
bash "$here/../../installer/make-msi.sh" "$dll" 9.2.22.118 "$tmp/newer/newer.msi" "$nmhost" "$manifests" >/dev/null
wine_q msiexec /i "$tmp/newer/newer.msi" /qn >/dev/null 2>&1
version=$(reg32 query 'HKLM\SOFTWARE\MozillaPlugins\@qrbank.com/npTVAPIForQRBank' /v Version 2>&1)
[ "$(registrations)" = 1 ] && grep -q '9.2.22.118' <<<"$version" && ok "upgrade: one registration, the newer" \
    || { bad "upgrade"; echo "$version"; }
wine_q msiexec /x "$tmp/newer/newer.msi" /qn >/dev/null 2>&1
# On Windows the newer package's major upgrade has removed the older product.
# Wine 8's FindRelatedProducts does not find it, so the older product is
# still installed here and is removed by hand; what is checked below is the
# same on both.
wine_q msiexec /x "$msi" /qn >/dev/null 2>&1

[ ! -f "$installed" ] && ok "file removed" || bad "file left behind"
[ "$(registrations)" = 0 ] && ok "registration removed" || bad "registration left behind"
host_key 'Mozilla' | grep -q 'com.qrbank.ukey' && bad "native messaging key left behind" || ok "native messaging keys removed"
reg32 query 'HKLM\SOFTWARE\MozillaPlugins\other.example' >/dev/null 2>&1 \
    && ok "other plug-ins' keys remain" || bad "another key was removed"
reg32 delete 'HKLM\SOFTWARE\MozillaPlugins\other.example' /f >/dev/null 2>&1

# Signing with a throwaway certificate.
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/key.pem" -out "$tmp/cert.pem" -days 2 \
    -subj "/CN=QRBank Test Signing" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
echo "s3cret-$$" >"$tmp/password"
openssl pkcs12 -export -inkey "$tmp/key.pem" -in "$tmp/cert.pem" -out "$tmp/sign.p12" \
    -passout file:"$tmp/password"
mkdir -p "$tmp/signed"
log=$(QRB_SIGN_PFX="$tmp/sign.p12" QRB_SIGN_PASSWORD_FILE="$tmp/password" \
      bash "$here/../../installer/make-msi.sh" "$dll" 9.2.22.117 "$tmp/signed/signed.msi" "$nmhost" "$manifests" 2>&1)
grep -q 'signed' <<<"$log" && ok "signed build" || { bad "signing"; echo "$log"; }
grep -q "s3cret" <<<"$log" && bad "the password appeared in the build output"
osslsigncode verify -CAfile "$tmp/cert.pem" -in "$tmp/signed/stage/npTVAPIForQRBank.dll" >/dev/null 2>&1 \
    && ok "signed DLL verifies" || bad "signed DLL does not verify"
osslsigncode verify -CAfile "$tmp/cert.pem" -in "$tmp/signed/signed.msi" >/dev/null 2>&1 \
    && ok "signed package verifies" || bad "signed package does not verify"
cp "$tmp/signed/stage/npTVAPIForQRBank.dll" "$tmp/changed.dll"
printf '\x90' | dd of="$tmp/changed.dll" bs=1 seek=4096 conv=notrunc 2>/dev/null
osslsigncode verify -CAfile "$tmp/cert.pem" -in "$tmp/changed.dll" >/dev/null 2>&1 \
    && bad "a DLL changed after signing verified" || ok "a changed DLL fails verification"
exit $fail

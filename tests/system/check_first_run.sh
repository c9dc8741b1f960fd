#!/usr/bin/env bash
# A customer's first run, end to end, in a fresh Wine prefix. The package is
# made as a release makes it, from the built plug-in and host, for store ids
# of this test's own (the Chrome Web Store id from a key it holds, so that it
# can make an extension of that id): no development id. Installed, it must
# have written every registry value of its Registry table and every file of
# its File table, the host manifests letting in exactly the store ids, and
# the external-extension entries at the browsers' documented places; Chromium
# then serves an extension of the Chrome Web Store id through the installed
# host, and refuses one of another id (the repository's, a development
# build's). OFFER_EXTENSION=0 leaves the offers out; uninstalling removes all
# it wrote.
# Usage: check_first_run.sh VERSION PLUGIN.dll HOST.exe
set -u
version="$1"; dll="$2"; nmhost="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$here/../.."
tmp=$(mktemp -d)
export WINEPREFIX="$tmp/prefix" WINEDEBUG=-all
trap 'wineserver -k 2>/dev/null; rm -rf "$tmp"' EXIT
fail=0
ok() { echo "ok: $1"; }
bad() { echo "FAIL: $1"; fail=1; }
wine_q() { "$root/scripts/wine-run" "$@"; }
"$root/scripts/wine-prefix" >/dev/null 2>&1 || { bad "no fresh prefix"; exit 1; }

# The ids a bank would set: Chrome's from this test's key, Edge's an example.
openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$tmp/store.pem" 2>/dev/null
openssl pkey -in "$tmp/store.pem" -pubout -outform DER -out "$tmp/store.der" 2>/dev/null
chrome_id=$(sha256sum "$tmp/store.der" | head -c 32 | tr 0-9a-f a-p)
edge_id=ppppoooonnnnmmmmllllkkkkjjjjiiii
firefox_id=$(node -p 'JSON.parse(require("fs").readFileSync(process.argv[1])).browser_specific_settings.gecko.id' \
    "$root/bridge/extension/manifest.json")
cmake -DOUT="$tmp/manifests" -DHOST_PATH=qrbank_ukey_host.exe -DCHROME_WEB_STORE_ID="$chrome_id" \
    -DEDGE_ADDONS_ID="$edge_id" -DFIREFOX_ID="$firefox_id" -P "$root/bridge/manifests/host-manifests.cmake"
msi="$tmp/package/npTVAPIForQRBank-$version.msi"
bash "$root/installer/make-msi.sh" "$dll" "$version" "$msi" "$nmhost" "$tmp/manifests" >/dev/null \
    || { bad "make-msi"; exit 1; }
ids=(chrome-web-store="$chrome_id" edge-add-ons="$edge_id" firefox="$firefox_id")
bash "$root/installer/check-extension-ids.sh" "$msi" "${ids[@]}" \
    && ok "the package lets in and offers exactly the store ids" || bad "the package's ids"
# The check fails a package made for other ids than the settings name: one
# lacking the Edge id, one letting in the development id too.
for made in "-DCHROME_WEB_STORE_ID=$chrome_id" \
            "-DCHROME_WEB_STORE_ID=$chrome_id -DEDGE_ADDONS_ID=$edge_id -DDEVELOPMENT_ID=jjdfoicpmkfnicoeodhpejejaeldmhcp"; do
    rm -rf "$tmp/other"
    # shellcheck disable=SC2086 # the settings are one per word
    cmake -DOUT="$tmp/other/manifests" -DHOST_PATH=qrbank_ukey_host.exe $made -DFIREFOX_ID="$firefox_id" \
        -P "$root/bridge/manifests/host-manifests.cmake"
    bash "$root/installer/make-msi.sh" "$dll" "$version" "$tmp/other/other.msi" "$nmhost" "$tmp/other/manifests" >/dev/null
    bash "$root/installer/check-extension-ids.sh" "$tmp/other/other.msi" "${ids[@]}" 2>/dev/null \
        && bad "a package made with $made passed the check of the store ids" \
        || ok "a package made with ${made//-D/} fails the check of the store ids"
done

installdir='C:\Program Files (x86)\QRBank UKey Plugin\'
# Every value of the Registry table, as "KEY<TAB>NAME<TAB>VALUE" (HKLM rows,
# [INSTALLDIR] resolved).
table_values() {
    msiinfo export "$msi" Registry | tr -d '\r' | DIR="$installdir" awk -F'\t' 'NR > 3 && $2 == 2 {
        key = $3; sub(/\\$/, "", key); value = $5; i = index(value, "[INSTALLDIR]")
        if (i) value = substr(value, 1, i - 1) ENVIRON["DIR"] substr(value, i + 12)
        print "HKEY_LOCAL_MACHINE\\" key "\t" $4 "\t" value }' | LC_ALL=C sort
}
# What the registry holds for those keys, in the same form (32-bit view).
registry_values() {
    local key
    table_values | cut -f1 | LC_ALL=C sort -u | while read -r key; do
        wine_q reg query "$key" /reg:32 2>/dev/null | KEY="$key" awk -F'    ' 'NF >= 4 && $1 == "" {
            key = ENVIRON["KEY"]
            name = $2 == "(Default)" ? "" : $2; value = $4
            for (i = 5; i <= NF; i++) value = value "    " $i
            print key "\t" name "\t" value }'
    done | LC_ALL=C sort
}
[ "$(table_values | wc -l)" -ge 12 ] || bad "the Registry table holds $(table_values | wc -l) values"

table_files() {  # the File table's long names
    msiinfo export "$msi" File | tr -d '\r' | awk -F'\t' 'NR > 3 { n = $3; sub(/^.*\|/, "", n); print n }'
}
[ "$(table_files | LC_ALL=C sort | paste -sd' ')" = \
  "com.qrbank.ukey.chrome.json com.qrbank.ukey.firefox.json npTVAPIForQRBank.dll qrbank_ukey_host.exe" ] \
    || bad "the File table holds $(table_files | paste -sd' ')"
files_installed() {  # every file of the package in place, the same bytes as staged
    local name
    while read -r name; do
        cmp -s "$WINEPREFIX/drive_c/Program Files (x86)/QRBank UKey Plugin/$name" "$tmp/package/stage/$name" || return 1
    done < <(table_files)
}
offer_keys() {  # the offers where 64-bit Chrome and Edge read them ("" when none)
    { wine_q reg query "HKLM\\SOFTWARE\\Wow6432Node\\Google\\Chrome\\Extensions\\$chrome_id" /v update_url
      wine_q reg query "HKLM\\SOFTWARE\\Wow6432Node\\Microsoft\\Edge\\Extensions\\$edge_id" /v update_url
    } 2>/dev/null | grep update_url
}
removed() {  # nothing of the package is left
    [ -z "$(registry_values)" ] && [ -z "$(offer_keys)" ] &&
        ! wine_q reg query "HKLM\\SOFTWARE\\Google\\Chrome\\Extensions\\$chrome_id" /reg:32 2>&1 | grep -q HKEY &&
        [ ! -e "$WINEPREFIX/drive_c/Program Files (x86)/QRBank UKey Plugin" ]
}

wine_q msiexec /i "$msi" /qn && ok "installed" || bad "msiexec /i"
diff <(table_values) <(registry_values) >"$tmp/diff" && ok "every registry value of the package read back" \
    || { bad "registry values differ (< package, > registry)"; cat "$tmp/diff"; }
files_installed && ok "every file of the package read back" || bad "installed files differ from the package's"
offers=$(offer_keys)
grep -q 'update_url    REG_SZ    https://clients2.google.com/service/update2/crx' <<<"$offers" &&
    grep -q 'update_url    REG_SZ    https://edge.microsoft.com/extensionwebstorebase/v1/crx' <<<"$offers" \
    && ok "Chrome and Edge offered the store extension under Wow6432Node\\...\\Extensions\\ID" \
    || { bad "the offers"; echo "$offers"; }

# The installed manifest as Chrome finds it, through the registry.
value=$(wine_q reg query 'HKLM\SOFTWARE\Google\Chrome\NativeMessagingHosts\com.qrbank.ukey' /ve /reg:32 |
        sed -n 's/^ *(Default) *REG_SZ *//p')
manifest=$(winepath -u "$value" 2>/dev/null)
node -e '
    const fs = require("fs"), [file, chrome, edge] = process.argv.slice(1);
    const m = JSON.parse(fs.readFileSync(file, "utf8"));
    const want = [`chrome-extension://${chrome}/`, `chrome-extension://${edge}/`];
    process.exit(m.name === "com.qrbank.ukey" && m.type === "stdio" && m.path === "qrbank_ukey_host.exe" &&
                 JSON.stringify(m.allowed_origins) === JSON.stringify(want) ? 0 : 1);
' "$manifest" "$chrome_id" "$edge_id" && ok "Chrome's registration names the installed manifest of the store ids" \
    || { bad "the installed Chrome manifest ($value)"; cat "$manifest"; }

# Chromium here reads the installed manifest as it is, its host started
# under Wine in this prefix.
cat >"$tmp/installed-host" <<EOF
#!/bin/sh
export WINEPREFIX="$WINEPREFIX" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
exec wine "$(dirname "$manifest")/qrbank_ukey_host.exe" "\$@" 2>/dev/null
EOF
chmod +x "$tmp/installed-host"
node -e '
    const fs = require("fs"), [file, launcher, out] = process.argv.slice(1);
    fs.writeFileSync(out, JSON.stringify({ ...JSON.parse(fs.readFileSync(file, "utf8")), path: launcher }));
' "$manifest" "$tmp/installed-host" "$tmp/linux-manifest.json"
node "$here/first_run_browser.mjs" "$tmp/linux-manifest.json" "$(base64 -w0 "$tmp/store.der")" "$version" \
    || bad "Chromium and the installed host"

wine_q msiexec /x "$msi" /qn && removed && ok "uninstalled: nothing of it left" \
    || { bad "left after uninstalling"; registry_values; offer_keys; }

wine_q msiexec /i "$msi" OFFER_EXTENSION=0 /qn && [ -z "$(offer_keys)" ] &&
    wine_q reg query 'HKLM\SOFTWARE\Microsoft\Edge\NativeMessagingHosts\com.qrbank.ukey' /ve /reg:32 2>&1 | grep -q 'REG_SZ' \
    && ok "OFFER_EXTENSION=0: the host registered, no offer" || { bad "OFFER_EXTENSION=0"; offer_keys; }
wine_q msiexec /x "$msi" /qn && removed && ok "uninstalled again" || bad "left after the second uninstall"
exit $fail

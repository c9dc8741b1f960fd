#!/usr/bin/env bash
# Builds the installer package from a built plug-in, signing the DLL and the
# package when a signing certificate is configured:
#   QRB_SIGN_PFX            PKCS#12 file with the code-signing certificate and key
#   QRB_SIGN_PASSWORD_FILE  file holding its password (read by osslsigncode
#                           itself, so the password is on no command line)
# A release sets both of these, and then the package's identifiers and times
# follow from them alone, so that one commit always gives the same bytes:
#   QRB_RELEASE_COMMIT      the commit the files were built from
#   SOURCE_DATE_EPOCH       its date (seconds since 1970)
# Usage: make-msi.sh PLUGIN.dll VERSION OUT.msi HOST.exe MANIFESTS_DIR
# (MANIFESTS_DIR: the Windows native messaging manifests, chromium/ and
# firefox/, and extension-ids, the ids they let in, as
# bridge/manifests/host-manifests.cmake writes them; the package offers the
# store ones to Chrome and Edge)
set -euo pipefail
dll="$1"; version="$2"; out="$3"; host="$4"; manifests="$5"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
stage="$(dirname "$out")/stage"
upgrade_code=6F1C2D3E-8A4B-4C5D-9E6F-7A8B9C0D1E2F   # as in npTVAPIForQRBank.wxs
rm -rf "$stage"
mkdir -p "$stage"
cp "$dll" "$stage/npTVAPIForQRBank.dll"
cp "$host" "$stage/qrbank_ukey_host.exe"
cp "$manifests/chromium/com.qrbank.ukey.json" "$stage/com.qrbank.ukey.chrome.json"
cp "$manifests/firefox/com.qrbank.ukey.json" "$stage/com.qrbank.ukey.firefox.json"

# A name-based (SHA-1, version 5) UUID of NAME in the upgrade code's namespace.
name_uuid() {
    local ns hex
    ns=$(tr -d '-' <<<"$upgrade_code" | sed 's/../\\x&/g')
    hex=$({ printf "$ns"; printf '%s' "$1"; } | sha1sum | cut -c1-32)
    local variant=$(( (16#${hex:16:1} & 3) | 8 ))
    hex="${hex:0:12}5${hex:13:3}$(printf %x $variant)${hex:17:15}"
    echo "${hex:0:8}-${hex:8:4}-${hex:12:4}-${hex:16:4}-${hex:20:12}" | tr a-f A-F
}
store_id() {  # store_id NAME: that line's id in extension-ids ("" when none)
    sed -n "s/^$1 \([a-p]*\)\$/\1/p" "$manifests/extension-ids"
}
[ -f "$manifests/extension-ids" ] || { echo "make-msi: $manifests/extension-ids missing" >&2; exit 1; }
chrome_id=$(store_id chrome-web-store)
edge_id=$(store_id edge-add-ons)
offer=no
[ -n "$chrome_id$edge_id" ] && offer=yes
# A component's GUID stays with what it writes: one per id.
offer_defines=(-D ChromeWebStoreId="$chrome_id" -D EdgeAddonsId="$edge_id" -D Offer=$offer
               -D ChromeOfferGuid="$(name_uuid "ChromeExtensionOffer $chrome_id")"
               -D EdgeOfferGuid="$(name_uuid "EdgeExtensionOffer $edge_id")")
# OFFER_EXTENSION=0 sets the offer's feature level to 0 (not installed); as
# a secure property it reaches the installation when run elevated for a user.
add_offer_condition() {  # add_offer_condition MSI
    [ $offer = yes ] || return 0
    msibuild "$1" \
        -q "UPDATE \`Property\` SET \`Value\` = 'WIX_DOWNGRADE_DETECTED;WIX_UPGRADE_DETECTED;OFFER_EXTENSION' WHERE \`Property\` = 'SecureCustomProperties'" \
        -q 'CREATE TABLE `Condition` (`Feature_` CHAR(38) NOT NULL, `Level` SHORT NOT NULL, `Condition` CHAR(255) PRIMARY KEY `Feature_`, `Level`)' \
        -q "INSERT INTO \`Condition\` (\`Feature_\`, \`Level\`, \`Condition\`) VALUES ('ExtensionOffer', 0, 'OFFER_EXTENSION = \"0\"')"
}

release=no
product_code='*'
if [ -n "${QRB_RELEASE_COMMIT:-}" ] && [ -n "${SOURCE_DATE_EPOCH:-}" ]; then
    release=yes
    # One product code per version (a package of the same version from another
    # commit is the same product to Windows Installer); one package code per
    # version and commit.
    product_code=$(name_uuid "ProductCode $version")
    package_code=$(name_uuid "PackageCode $version $QRB_RELEASE_COMMIT")
fi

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
if [ $release = yes ]; then
    # The cabinet keeps each file's time (as local time) and attributes; the
    # summary information keeps the time of building and the package code.
    chmod 644 "$stage"/*
    touch -d "@$SOURCE_DATE_EPOCH" "$stage"/*
    export TZ=UTC
    (cd "$stage" && faketime -f "$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')" \
        wixl -a x86 -D Version="$version" -D ProductCode="$product_code" "${offer_defines[@]}" -o "$out.tmp" \
        "$here/npTVAPIForQRBank.wxs" 2>/dev/null)
    add_offer_condition "$out.tmp"
    msibuild "$out.tmp" -s "QRBank UKey Browser Plug-in $version" QRBank "Intel;1033" "{$package_code}"
else
    (cd "$stage" && wixl -a x86 -D Version="$version" -D ProductCode="$product_code" "${offer_defines[@]}" \
        -o "$out.tmp" "$here/npTVAPIForQRBank.wxs" 2>/dev/null)
    add_offer_condition "$out.tmp"
fi
mv "$out.tmp" "$out"
if [ $signing = yes ]; then
    sign "$out"
    echo "make-msi: $out (plug-in and package signed)"
else
    echo "make-msi: $out (unsigned: no signing certificate configured)"
fi

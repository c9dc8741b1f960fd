#!/usr/bin/env bash
# Fails unless the installer package lets in exactly the bank's extensions
# and offers the store ones: the Chromium host manifest's allowed_origins are
# the Chrome Web Store, Edge Add-ons and development ids given (no other),
# Firefox's allowed_extensions is the add-on id, and the package writes each
# browser's external-extension entry for its store id (with the store's
# update address) and none other, under the OFFER_EXTENSION condition.
# Usage: check-extension-ids.sh PACKAGE.msi chrome-web-store=ID edge-add-ons=ID
#        development=ID firefox=ID      (an empty ID: none of that kind)
set -uo pipefail
msi="$1"; shift
declare -A id=([chrome-web-store]= [edge-add-ons]= [development]= [firefox]=)
for arg in "$@"; do
    kind=${arg%%=*}
    [ -n "${id[$kind]+set}" ] || { echo "check-extension-ids: unknown kind $kind" >&2; exit 2; }
    id[$kind]=${arg#*=}
done
fail=0
bad() { echo "check-extension-ids: $msi: $1" >&2; fail=1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && msiextract "$msi" >/dev/null 2>&1) || { bad "cannot be unpacked"; exit 1; }

# list_of FILE FIELD: the manifest's list, one entry a line, in name order.
list_of() {
    node -e 'const m = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
             const l = m[process.argv[2]];
             if (!Array.isArray(l)) process.exit(3);
             process.stdout.write(l.map(String).sort().join("\n"))' "$1" "$2"
}
same_list() {  # same_list WHAT FILE FIELD EXPECTED...
    local what=$1 file=$2 field=$3; shift 3
    [ -n "$file" ] && [ -f "$file" ] || { bad "no $what manifest in the package"; return; }
    local got want
    got=$(list_of "$file" "$field") || { bad "$what manifest: no \"$field\" list"; return; }
    want=$(printf '%s\n' "$@" | sed '/^$/d' | LC_ALL=C sort -u)
    got=$(LC_ALL=C sort <<<"$got")
    local entry
    while read -r entry; do
        [ -n "$entry" ] && ! grep -qxF "$entry" <<<"$got" && bad "$what manifest's \"$field\" lacks $entry"
    done <<<"$want"
    while read -r entry; do
        [ -n "$entry" ] && ! grep -qxF "$entry" <<<"$want" && bad "$what manifest's \"$field\" also lets in $entry, which the settings do not name"
    done <<<"$got"
}
origin() { [ -n "$1" ] && echo "chrome-extension://$1/"; }
same_list Chromium "$(find "$tmp" -name com.qrbank.ukey.chrome.json | head -1)" allowed_origins \
    "$(origin "${id[chrome-web-store]}")" "$(origin "${id[edge-add-ons]}")" "$(origin "${id[development]}")"
same_list Firefox "$(find "$tmp" -name com.qrbank.ukey.firefox.json | head -1)" allowed_extensions "${id[firefox]}"

# The offers: Registry rows Root 2 (HKLM) "...\Extensions\ID" update_url.
offers=$(msiinfo export "$msi" Registry 2>/dev/null | tr -d '\r' |
         awk -F'\t' '$2 == 2 && $3 ~ /\\Extensions\\/ { sub(/\\$/, "", $3); print $3 "\t" $4 "\t" $5 }' | LC_ALL=C sort)
want=""
[ -n "${id[chrome-web-store]}" ] && want+="SOFTWARE\\Google\\Chrome\\Extensions\\${id[chrome-web-store]}	update_url	https://clients2.google.com/service/update2/crx"$'\n'
[ -n "${id[edge-add-ons]}" ] && want+="SOFTWARE\\Microsoft\\Edge\\Extensions\\${id[edge-add-ons]}	update_url	https://edge.microsoft.com/extensionwebstorebase/v1/crx"$'\n'
want=$(printf '%s' "$want" | LC_ALL=C sort)
[ "$offers" = "$want" ] || bad "the offers to the browsers are
$offers
not
$want"
if [ -n "$want" ]; then
    msiinfo export "$msi" Condition 2>/dev/null | tr -d '\r' | grep -qxF $'ExtensionOffer\t0\tOFFER_EXTENSION = "0"' \
        || bad "OFFER_EXTENSION=0 does not turn the offer off"
fi
exit $fail

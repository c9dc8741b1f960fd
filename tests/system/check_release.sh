#!/usr/bin/env bash
# The release artefacts: scripts/release run twice on the committed HEAD, from
# two clones in different folders, with different time zones, locales, umasks
# and clocks, must give byte-identical files; and the shipped files must be
# what a bank signs: stripped, debug information beside them and linked, stack
# protector in, ASLR and DEP on, no time stamp, no build folder in any file,
# the package holding exactly the released DLL and host and installing it, a
# signed release matching the unsigned one once its signatures are attached,
# the package's host manifests letting in exactly the release's store ids,
# and the released DLL answering the demo page as the tested one does.
# Usage: check_release.sh SOURCE_DIR PAGERUNNER.exe TESTED_PLUGIN.dll
set -u
src="$1"; runner="$2"; tested="$3"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
export WINEPREFIX="${WINEPREFIX:-$here/../../.wineprefix}" WINEDEBUG=-all
commit=$(git -C "$src" rev-parse --verify HEAD 2>/dev/null) || { echo "not a git checkout: skipped"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
ok() { echo "ok: $1"; }
# The PE header's TimeDateStamp as a number (objdump prints it in the local
# zone): the COFF file header follows the "PE\0\0" signature at e_lfanew
# (offset 0x3c), and its stamp is the 4 bytes at offset 4 in it.
pe_time_stamp() {
    local pe
    pe=$(od -An -tu4 --endian=little -j 60 -N 4 "$1" 2>/dev/null | tr -d ' ')
    [ -n "$pe" ] && [ "$(od -An -c -j "$pe" -N 4 "$1" 2>/dev/null | tr -d ' ')" = 'PE\0\0' ] || return
    od -An -tu4 --endian=little -j $((pe + 8)) -N 4 "$1" | tr -d ' '
}
bad() { echo "FAIL: $1"; fail=1; }

# One: TZ east of UTC, C locale, umask 022, the real clock.
# Two: TZ west of UTC, another locale, umask 077, a clock 400 days ahead.
a="$tmp/a/clone"; b="$tmp/folder with a longer name/b/clone"
# A bank's release names its store ids (bridge/manifests/extension-ids.cmake):
# both clones commit the same example ids with the same author, committer and
# dates, so that both build one commit.
chrome_id=aaaabbbbccccddddeeeeffffgggghhhh; edge_id=ppppoooonnnnmmmmllllkkkkjjjjiiii
commit_ids() {  # commit_ids CLONE
    sed -i -e "s/^set(QRB_CHROME_WEB_STORE_ID \"\"/set(QRB_CHROME_WEB_STORE_ID \"$chrome_id\"/" \
           -e "s/^set(QRB_EDGE_ADDONS_ID \"\"/set(QRB_EDGE_ADDONS_ID \"$edge_id\"/" "$1/bridge/manifests/extension-ids.cmake"
    local date; date="@$(git -C "$1" log -1 --format=%ct HEAD) +0000"
    GIT_AUTHOR_NAME=release-check GIT_AUTHOR_EMAIL=release-check@example GIT_AUTHOR_DATE="$date" \
    GIT_COMMITTER_NAME=release-check GIT_COMMITTER_EMAIL=release-check@example GIT_COMMITTER_DATE="$date" \
        git -C "$1" commit -q -a -m "Example store ids"
}
for dir in "$a" "$b"; do
    git clone -q --no-checkout "$src" "$dir" && git -C "$dir" checkout -q "$commit" && commit_ids "$dir" \
        || { bad "clone into $dir"; exit 1; }
done
[ "$(git -C "$a" rev-parse HEAD)" = "$(git -C "$b" rev-parse HEAD)" ] || { bad "the clones' commits differ"; exit 1; }
(cd "$a" && umask 022 && TZ=Asia/Shanghai LC_ALL=C QRB_RELEASE_NO_SETUP=1 \
    bash -c 'date; bash scripts/release ../out' >"$tmp/a.log" 2>&1) || { bad "first release run"; cat "$tmp/a.log"; }
(cd "$b" && umask 077 && TZ=America/Los_Angeles LC_ALL=C.UTF-8 LANG=zh_CN.UTF-8 QRB_RELEASE_NO_SETUP=1 \
    faketime -f +400d bash -c 'date; bash scripts/release ../out' >"$tmp/b.log" 2>&1) || { bad "second release run"; cat "$tmp/b.log"; }
echo "first run started $(head -1 "$tmp/a.log"), second $(head -1 "$tmp/b.log")"
one="$tmp/a/out"; two="$b/../out"
[ $fail = 0 ] || exit 1

# The same files, byte for byte.
if diff "$one/SHA256SUMS" "$two/SHA256SUMS"; then
    ok "identical SHA256SUMS"; cat "$one/SHA256SUMS"
else
    bad "the two runs differ"
    msi=$(cd "$one" && ls *.msi)
    for table in $(msiinfo tables "$one/$msi"); do
        diff <(msiinfo export "$one/$msi" "$table") <(msiinfo export "$two/$msi" "$table") >/dev/null \
            || echo "  package table $table differs"
    done
    diff <(msiinfo suminfo "$one/$msi") <(msiinfo suminfo "$two/$msi")
fi
(cd "$one" && sha256sum --quiet -c SHA256SUMS) && ok "SHA256SUMS matches the files" || bad "SHA256SUMS"
[ "$(cd "$one" && ls | LC_ALL=C sort | grep -vx SHA256SUMS)" = "$(awk '{print $2}' "$one/SHA256SUMS")" ] \
    && ok "SHA256SUMS covers every file" || bad "SHA256SUMS leaves files out"

# Each shipped binary.
for name in npTVAPIForQRBank.dll qrbank_ukey_host.exe; do
    file="$one/$name"
    headers=$(i686-w64-mingw32-objdump -h -p "$file")
    grep -qE ' \.debug_' <<<"$headers" && bad "$name has debug sections" || ok "$name: no debug sections"
    grep -qE ' \.gnu_debuglink ' <<<"$headers" && ok "$name: .gnu_debuglink" || bad "$name: no .gnu_debuglink"
    grep -q 'NX_COMPAT' <<<"$headers" && grep -q 'DYNAMIC_BASE' <<<"$headers" \
        && ok "$name: ASLR and DEP" || bad "$name: DllCharacteristics lack DYNAMIC_BASE or NX_COMPAT"
    stamp=$(pe_time_stamp "$file")
    [ "$stamp" = 0 ] && ok "$name: no time stamp" || bad "$name: PE time stamp ${stamp:-unreadable}"
    grep -aq 'stack smashing detected' "$file" && ok "$name: stack protector" || bad "$name: no stack protector"
    # objdump follows the link only when the CRC-32 of the .debug file matches.
    units=$(cd "$one" && i686-w64-mingw32-objdump --dwarf=follow-links --dwarf=info "$name" 2>&1)
    grep -q 'CRC does not match' <<<"$units" && bad "$name: debug link CRC mismatch"
    grep -q 'DW_AT_name.*/qrbank/src/' <<<"$units" && ok "$name: its .debug file found, sources under /qrbank/src" \
        || bad "$name: debug information not found through the link"
done
leaks=$(grep -alF -e "$tmp" -e "$src" -e "qrb-release." "$one"/* "$two"/*)
[ -z "$leaks" ] && ok "no build folder in any file" || bad "build folders in: $leaks"

# The package lets in exactly the example store ids, in every manifest (no
# development id), and offers them to Chrome and Edge.
bash "$here/../../installer/check-extension-ids.sh" "$(ls "$one"/*.msi)" chrome-web-store=$chrome_id \
    edge-add-ons=$edge_id firefox=ukey@qrbank.example \
    && ok "the package's manifests list the release's store ids, and only them" || bad "the package's extension ids"

# The package holds exactly the released files.
mkdir "$tmp/x"
(cd "$tmp/x" && msiextract "$one"/*.msi >/dev/null)
for name in npTVAPIForQRBank.dll qrbank_ukey_host.exe; do
    found=$(find "$tmp/x" -name "$name")
    [ -n "$found" ] && cmp -s "$found" "$one/$name" && ok "the package's $name is the released one" \
        || bad "the package's $name differs from the released one"
done

# The released package installs, and a browser's discovery finds and loads the
# released DLL; uninstalling removes it. (In a prefix of its own, so that the
# installer test, which shares the suite's, is not disturbed.)
prefix="$tmp/prefix"
WINEPREFIX="$prefix" "$here/../../scripts/wine-prefix" >/dev/null 2>&1
installed="$prefix/drive_c/Program Files (x86)/QRBank UKey Plugin/npTVAPIForQRBank.dll"
printf 'GetCtrlVersion()\nGetUsbkeyState()\n' >"$tmp/discover.page"
WINEPREFIX="$prefix" "$here/../../scripts/wine-run" msiexec /i "$(ls "$one"/*.msi)" /qn \
    && cmp -s "$installed" "$one/npTVAPIForQRBank.dll" && ok "the package installs the released DLL" \
    || bad "the package did not install the released DLL"
found=$(WINEPREFIX="$prefix" "$here/../../scripts/wine-run" "$runner" --discover "$tmp/discover.page" 2>&1)
grep -q 'plug-in: C:\\Program Files (x86)\\QRBank UKey Plugin\\npTVAPIForQRBank.dll' <<<"$found" \
    && grep -qE 'GetCtrlVersion\(\) +string\(7\) "1,0,0,1"' <<<"$found" \
    && ok "discovered and called through the installed registration" || { bad "discovery"; echo "$found"; }
WINEPREFIX="$prefix" "$here/../../scripts/wine-run" msiexec /x "$(ls "$one"/*.msi)" /qn
[ ! -e "$installed" ] && ok "uninstalled" || bad "the DLL is left after uninstalling"
WINEPREFIX="$prefix" wineserver -k 2>/dev/null

# Signed with a throwaway certificate: the shipped binaries are the signed ones
# inside the signed package, and the shipped signature put onto the unsigned
# rebuild gives the signed file byte for byte (how a bank checks a signed
# release against its own rebuild).
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$tmp/key.pem" -out "$tmp/cert.pem" -days 2 \
    -subj "/CN=QRBank Test Signing" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
echo "pass-$$" >"$tmp/password"
openssl pkcs12 -export -inkey "$tmp/key.pem" -in "$tmp/cert.pem" -out "$tmp/sign.p12" -passout file:"$tmp/password"
signed="$tmp/signed"
(cd "$a" && QRB_SIGN_PFX="$tmp/sign.p12" QRB_SIGN_PASSWORD_FILE="$tmp/password" QRB_RELEASE_NO_SETUP=1 \
    bash scripts/release "$signed" >"$tmp/signed.log" 2>&1) || { bad "signed release run"; cat "$tmp/signed.log"; }
mkdir "$tmp/sx"
(cd "$tmp/sx" && msiextract "$signed"/*.msi >/dev/null)
osslsigncode verify -CAfile "$tmp/cert.pem" -in "$signed"/*.msi >/dev/null 2>&1 \
    && ok "signed package verifies" || bad "signed package does not verify"
for name in npTVAPIForQRBank.dll qrbank_ukey_host.exe; do
    osslsigncode verify -CAfile "$tmp/cert.pem" -in "$signed/$name" >/dev/null 2>&1 \
        && cmp -s "$(find "$tmp/sx" -name "$name")" "$signed/$name" \
        && ok "signed $name verifies and is the one in the package" || bad "signed $name"
    osslsigncode extract-signature -in "$signed/$name" -out "$tmp/$name.sig" >/dev/null 2>&1
    osslsigncode attach-signature -sigin "$tmp/$name.sig" -in "$one/$name" -out "$tmp/$name.attached" >/dev/null 2>&1
    cmp -s "$tmp/$name.attached" "$signed/$name" \
        && ok "$name: the rebuild with the shipped signature is the signed file" \
        || bad "$name: the rebuild with the shipped signature differs from the signed file"
done

# The released DLL behaves as the tested one.
run() { TZ=CST-8 "$here/../../scripts/wine-run" "$runner" --dll "$1" 2>&1; }
expected=$(run "$(winepath -w "$tested" 2>/dev/null)")
got=$(run "$(winepath -w "$one/npTVAPIForQRBank.dll" 2>/dev/null)")
grep -qE 'GetUsbkeySN\(\) +string\(16\)' <<<"$got" && [ "$got" = "$expected" ] \
    && ok "the released DLL answers the demo page as the tested one" \
    || { bad "the released DLL answers differently"; diff <(echo "$expected") <(echo "$got") | head -20; }
exit $fail

#!/usr/bin/env bash
# The page runner: the demo page end to end, and a clear one-line error with
# its own exit code for each thing that can be wrong.
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
runner="$1"
bin="$(dirname "$runner")"
run() { TZ=CST-8 "$here/../../scripts/wine-run" "$runner" "$@"; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail=0
check() {  # check "what" expected-exit actual-exit output pattern
    if [ "$2" != "$3" ] || ! grep -qE -- "$5" <<<"$4"; then
        echo "FAIL: $1 (exit $3, wanted $2)"; echo "$4"; fail=1
    else
        echo "ok: $1"
    fi
}

out=$(run 2>&1); rc=$?
check "demo page" 0 $rc "$out" 'GetCtrlVersion\(\) +string\(7\) "1,0,0,1"'
for line in 'GetUsbkeyState\(\) +int 2' 'GetUsbkeySN\(\) +string\(16\) "QRB2026000000001"' \
            'GetCertSnNew\("SM2Enc"\) +string\(6\) "008f12"' 'GetCertSnNew\("RSA1024"\) +string\(4\) "1024"' \
            'GetCertEndDate\(\) +string\(14\) "20301231235959"' 'VeryfyUserPin\("000000"\) +bool false' \
            'GetUsbkeyState\(\) +int 4' 'KeyInit\(null\) +int 1' 'VeryfyUserPin\("735904"\) +bool true' \
            'GetUsbkeyState\(1\) +script error'; do
    grep -qE "$line" <<<"$out" || { echo "FAIL: demo lacks $line"; fail=1; }
done
second=$(run 2>&1)
[ "$out" = "$second" ] || { echo "FAIL: the demo's output changed between runs"; fail=1; }

printf 'GetUsbkeyState()\n# fine\nGetUsbkeySN(\n' >"$tmp/bad.page"
out=$(run "$tmp/bad.page" 2>&1); rc=$?
check "malformed line" 7 $rc "$out" 'bad.page:3: expected Method\(arguments\)'
printf '@insert x\n' >"$tmp/bad2.page"
out=$(run "$tmp/bad2.page" 2>&1); rc=$?
check "malformed action" 7 $rc "$out" 'bad2.page:1: @insert needs a number'
printf 'KeyInit("open)\n' >"$tmp/bad3.page"
out=$(run "$tmp/bad3.page" 2>&1); rc=$?
check "unterminated text" 7 $rc "$out" 'bad3.page:1: unterminated text argument'
out=$(run "$tmp/none.page" 2>&1); rc=$?
check "missing page" 6 $rc "$out" 'page file not found'
printf 'GetCtrlVersion()\n' >"$tmp/ok.page"
out=$(run --dll 'C:\nowhere\npTVAPIForQRBank.dll' "$tmp/ok.page" 2>&1); rc=$?
check "missing plug-in" 3 $rc "$out" 'plug-in file not found'
out=$(run --dll "$bin/QRBankHalvorkey7K.dll" "$tmp/ok.page" 2>&1); rc=$?
check "a DLL without the MIME type" 4 $rc "$out" 'does not declare the MIME type'
out=$(run --key "$tmp/none.key" "$tmp/ok.page" 2>&1); rc=$?
check "missing key description" 5 $rc "$out" 'none.key: key description not found'
printf 'token 0\nfirmware x\n' >"$tmp/bad.key"
out=$(run --key "$tmp/bad.key" "$tmp/ok.page" 2>&1); rc=$?
check "malformed key description" 5 $rc "$out" 'bad.key:2: malformed key description'
out=$(run --frobnicate 2>&1); rc=$?
check "usage" 2 $rc "$out" 'usage: pagerunner'

# Whatever a page holds, the runner does not crash.
{
    printf 'Nothing()\nGetCertDN(%s)\n' "$(printf '1,%.0s' $(seq 1 64))1"
    printf 'KeyInit("%s")\n' "$(head -c 100000 /dev/zero | tr '\0' 'x')"
    printf 'VeryfyUserPin("\xff\xfe\xc3")\nGetUsbkeyState(undefined)\nChangeUserPin(1.5e300, -7)\n'
    printf '@remove 9\n@insert 9\n@wait 0\n@echo done\n'
} >"$tmp/hostile.page"
out=$(run "$tmp/hostile.page" 2>&1); rc=$?
check "a hostile page" 0 $rc "$out" '== done'
exit $fail

#!/usr/bin/env bash
# The virtual key, built natively, driven by OpenSC's pkcs11-tool: a real
# PKCS#11 client lists slots and objects, reads a certificate, logs in and
# changes the PIN.
set -u
module="$1"
fixtures="$2"
export QRB_VKEY_FILE="$fixtures/demo.key"
fail=0
run() { pkcs11-tool --module "$module" "$@" 2>&1; }
expect() {  # expect "what" pattern output
    if ! grep -qE "$2" <<<"$3"; then echo "FAIL: $1"; echo "$3"; fail=1; else echo "ok: $1"; fi
}
out=$(run -L)
expect "slot list" 'serial num +: QRB2026000000001' "$out"
expect "token label" 'token label +: QRBank Demo Key' "$out"
out=$(run -O)
expect "public objects" 'Certificate Object; type = X.509 cert' "$out"
expect "public key" 'Public Key Object; RSA 2048 bits' "$out"
if grep -q 'Private Key Object' <<<"$out"; then echo "FAIL: private object without login"; fail=1; fi
out=$(run --login --pin 123456 -O)
expect "private object after login" 'Private Key Object' "$out"
out=$(run --login --pin 000000 -O)
expect "wrong PIN" 'CKR_PIN_INCORRECT' "$out"
tmp=$(mktemp)
run --read-object --type cert --id 21 -o "$tmp" >/dev/null
if cmp -s "$tmp" "$fixtures/rsa2048.der"; then echo "ok: certificate read"; else echo "FAIL: certificate read"; fail=1; fi
rm -f "$tmp"
out=$(run --change-pin --pin 123456 --new-pin 654321)
expect "PIN change" 'PIN successfully changed' "$out"
out=$(run --change-pin --pin 000000 --new-pin 654321)
expect "PIN change with a wrong PIN" 'CKR_PIN_INCORRECT' "$out"
exit $fail

#!/usr/bin/env bash
# PEM forms of the DER fixtures, as OpenSSL writes them, for the virtual
# key's certificate lines: plain, after `-text`'s explanation, with CRLF line
# ends, and a chain of two (one certificate a line: refused).
set -euo pipefail
fixtures="$1"
out="$2"
mkdir -p "$out"
openssl x509 -inform DER -in "$fixtures/rsa2048.der" -outform PEM -out "$out/rsa2048.pem"
openssl x509 -inform DER -in "$fixtures/rsa2048.der" -outform PEM -text -out "$out/rsa2048-text.pem"
sed 's/$/\r/' "$out/rsa2048.pem" >"$out/rsa2048-crlf.pem"
openssl x509 -inform DER -in "$fixtures/sm2-sign.der" -outform PEM -out "$out/sm2-sign.pem"
cat "$out/rsa2048.pem" "$out/sm2-sign.pem" >"$out/chain.pem"

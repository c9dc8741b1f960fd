#!/usr/bin/env bash
# The extension's origins come from one setting: the release build serves
# https origins only, and the generator refuses what is no exact https
# origin (http://127.0.0.1:PORT only in a development build).
#   check-origins.sh EXTENSION_SOURCE BUILT_EXTENSIONS
set -uo pipefail
source="$1" built="$2"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
failed=0
check() { if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAIL: $1 (got $2)"; failed=1; fi; }
make_ext() { cmake -DOUT="$out/x" -DORIGINS="$1" ${2:+-DDEVELOPMENT=ON} -P "$source/make-extension.cmake" >/dev/null 2>&1 && echo made || echo refused; }

check "release: an https origin" "$(make_ext https://ebank.example)" made
check "release: an https origin with its port" "$(make_ext https://ebank.example:8443)" made
for bad in http://127.0.0.1:8000 http://ebank.example https://ebank.example/ https://ebank.example/login \
           https://ebank.example:443 https://*.example 'https://ebank.example,http://127.0.0.1:8000' \
           https://EBANK.example ftp://ebank.example; do
  check "release refuses $bad" "$(make_ext "$bad")" refused
done
check "development: http://127.0.0.1:PORT" "$(make_ext http://127.0.0.1:8000 dev)" made
check "development refuses http://127.0.0.1 without a port" "$(make_ext http://127.0.0.1 dev)" refused
check "development refuses http://localhost:8000" "$(make_ext http://localhost:8000 dev)" refused

# The packaged build: no development origin, no development switch, and the
# patterns made from the same list.
check "the release build serves no http origin" "$(grep -c 'http://' "$built/release/config.js")" 0
check "the release build is no development build" "$(grep -c 'development: false' "$built/release/config.js")" 1
check "the release build's patterns hold no 127.0.0.1" "$(grep -c '127.0.0.1' "$built/release/manifest.json")" 0
check "the development build serves 127.0.0.1" "$(grep -c 'development: true' "$built/development/config.js")" 1
exit $failed

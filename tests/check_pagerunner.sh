#!/usr/bin/env bash
# The page runner loads the built plug-in and prints what script sees.
set -u
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out=$("$here/../scripts/wine-run" "$1") || { echo "pagerunner failed"; echo "$out"; exit 1; }
echo "$out"
grep -q '^GetCtrlVersion() .* string(7) "1,0,0,1"$' <<<"$out" || exit 1
grep -q '^GetUsbkeyState() .* int ' <<<"$out" || exit 1

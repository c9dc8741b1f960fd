#!/usr/bin/env bash
# Packs the browser extension as a zip for a store upload: the folder's files
# at the top of the archive, in name order, with fixed times and modes, and the
# manifest without its "key" (which pins the id of an unpacked copy; the
# Chrome Web Store refuses a manifest that has one and assigns the id itself).
# Usage: make-extension-zip.sh EXTENSION_DIR OUT.zip
# SOURCE_DATE_EPOCH, when set, is the time every entry carries.
set -euo pipefail
src="$1"; out="$2"
stage="$out.stage"
rm -rf "$stage" "$out"
mkdir -p "$stage"
(cd "$src" && find . -type f ! -name '.*' -printf '%P\n') | LC_ALL=C sort >"$stage.list"
while read -r name; do
    mkdir -p "$stage/$(dirname "$name")"
    cp "$src/$name" "$stage/$name"
done <"$stage.list"
node -e '
    const fs = require("fs");
    const manifest = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
    delete manifest.key;
    fs.writeFileSync(process.argv[1], JSON.stringify(manifest, null, 2) + "\n");
' "$stage/manifest.json"
find "$stage" -type d -exec chmod 755 {} + -o -type f -exec chmod 644 {} +
find "$stage" -type f -exec touch -d "@${SOURCE_DATE_EPOCH:-$(date +%s)}" {} +
# zip writes each entry's time as local time; -X leaves out owner ids and the
# extra time fields, -D the folder entries.
(cd "$stage" && TZ=UTC zip -q -X -D "$out.tmp" -@ <"$stage.list")
mv "$out.tmp" "$out"
rm -rf "$stage" "$stage.list"

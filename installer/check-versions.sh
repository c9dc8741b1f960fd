#!/usr/bin/env bash
# Fails unless every version the product carries is VERSION (a.b.c.d):
#   dll=FILE       the plug-in's version resource (fixed part and strings)
#   host=FILE      the native messaging host's version resource
#   msi=FILE       the installer package's ProductVersion
#   manifest=FILE  an extension manifest's "version"
#   zip=FILE       the manifest.json inside an extension zip
# Usage: check-versions.sh VERSION KIND=FILE...
# WINDRES names the resource compiler that reads a PE file's resources.
set -uo pipefail
version="$1"; shift
windres="${WINDRES:-i686-w64-mingw32-windres}"
fail=0
bad() { echo "check-versions: $1" >&2; fail=1; }
# "9, 2, 22, 0117" and "9.2.22.117" are the same version.
normal() { tr -s ' ,.' '\n\n\n' <<<"$1" | sed -e '/^$/d' -e 's/^0*\([0-9]\)/\1/' | paste -sd.; }
same() { [ "$(normal "$1")" = "$(normal "$version")" ]; }

pe_versions() {  # pe_versions NAME FILE
    local name=$1 file=$2 rc
    rc=$("$windres" -i "$file" -O rc 2>/dev/null) || { bad "$name: no resources readable in $file"; return; }
    local fixed
    for fixed in FILEVERSION PRODUCTVERSION; do
        local value; value=$(sed -n "s/^ *$fixed *//p" <<<"$rc")
        same "$value" || bad "$name: $fixed is '${value}', not $version"
    done
    local entry
    for entry in FileVersion ProductVersion; do
        local value; value=$(sed -n "s/^ *VALUE \"$entry\", \"\(.*\)\"$/\1/p" <<<"$rc")
        same "$value" || bad "$name: $entry is '${value}', not $version"
    done
}
manifest_version() {  # manifest_version NAME < manifest.json
    local value
    value=$(node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>{
        const v=JSON.parse(s).version; process.stdout.write(typeof v==="string"?v:"")})') \
        || { bad "$1: not JSON"; return; }
    [ "$value" = "$version" ] || bad "$1: version is '${value}', not $version"
}

for arg in "$@"; do
    kind=${arg%%=*}; file=${arg#*=}
    [ -f "$file" ] || { bad "$kind: $file missing"; continue; }
    case $kind in
        dll|host) pe_versions "$kind" "$file" ;;
        msi)
            value=$(msiinfo export "$file" Property 2>/dev/null | tr -d '\r' | awk -F'\t' '$1=="ProductVersion"{print $2}')
            [ "$value" = "$version" ] || bad "msi: ProductVersion is '${value}', not $version" ;;
        manifest) manifest_version manifest <"$file" ;;
        zip) unzip -p "$file" manifest.json | manifest_version zip ;;
        *) bad "unknown kind $kind" ;;
    esac
done
exit $fail

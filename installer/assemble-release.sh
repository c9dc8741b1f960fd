#!/usr/bin/env bash
# Assembles the release artefacts in OUT_DIR from a built plug-in and host:
#   npTVAPIForQRBank.dll, qrbank_ukey_host.exe   stripped, each linked by
#       .gnu_debuglink to its debug information beside it (NAME.debug);
#       signed when QRB_SIGN_PFX is set (see make-msi.sh)
#   npTVAPIForQRBank-VERSION.msi                 the installer of exactly those files
#   qrbank-ukey-extension-VERSION.zip            the extension for the stores
#   BUILDINFO                                    what the files were built from and with
# then checks that every one of them carries VERSION, and that the package
# lets in and offers exactly the extensions QRB_EXTENSION_IDS names
# (check-extension-ids.sh arguments: chrome-web-store=ID edge-add-ons=ID
# development=ID firefox=ID).
# Usage: assemble-release.sh OUT_DIR VERSION PLUGIN.dll HOST.exe MANIFESTS_DIR EXTENSION_DIR
# Environment: OBJCOPY, WINDRES (the build's binutils), QRB_COMPILERS (the
# build's compilers, for BUILDINFO), QRB_RELEASE_COMMIT and SOURCE_DATE_EPOCH
# (see make-msi.sh).
set -euo pipefail
out="$1"; version="$2"; dll="$3"; host="$4"; manifests="$5"; extension="$6"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
objcopy="${OBJCOPY:?set OBJCOPY to the build objcopy}"
work="$out.work"
rm -rf "$out" "$work"
mkdir -p "$out" "$work"

split_debug() {  # split_debug BUILT NAME: $work/NAME stripped, $out/NAME.debug
    local built; built=$(readlink -f "$1")
    # objcopy writes a new PE time stamp, the current time unless
    # SOURCE_DATE_EPOCH says otherwise: 0, as the linker wrote it.
    SOURCE_DATE_EPOCH=0 "$objcopy" --only-keep-debug "$built" "$out/$2.debug"
    chmod 644 "$out/$2.debug"
    # The link holds the debug file's name and CRC-32, not its folder.
    (cd "$out" && SOURCE_DATE_EPOCH=0 "$objcopy" --strip-all --add-gnu-debuglink="$2.debug" "$built" "$work/$2")
}
split_debug "$dll" npTVAPIForQRBank.dll
split_debug "$host" qrbank_ukey_host.exe

msi="npTVAPIForQRBank-$version.msi"
bash "$here/make-msi.sh" "$work/npTVAPIForQRBank.dll" "$version" "$work/msi/$msi" \
    "$work/qrbank_ukey_host.exe" "$manifests" >&2
# The files in OUT are the ones inside the package (signed there when signing).
cp "$work/msi/stage/npTVAPIForQRBank.dll" "$work/msi/stage/qrbank_ukey_host.exe" "$work/msi/$msi" "$out/"
bash "$here/make-extension-zip.sh" "$extension" "$out/qrbank-ukey-extension-$version.zip"

package_of() {  # the Debian package and version that installed a program
    local path pkg
    path=$(readlink -f "$(command -v "$1")") || { echo "$1 (not found)"; return; }
    pkg=$(dpkg-query -S "$path" 2>/dev/null | head -1 | cut -d: -f1)
    [ -n "$pkg" ] && echo "$pkg $(dpkg-query -W -f='${Version}' "$pkg")" || echo "$path (no package)"
}
{
    echo "version $version"
    echo "commit ${QRB_RELEASE_COMMIT:-none}"
    echo "source-date-epoch ${SOURCE_DATE_EPOCH:-none}"
    for tool in ${QRB_COMPILERS:-} "$objcopy" "${WINDRES:-}" wixl msibuild faketime zip node; do
        [ -n "$tool" ] && echo "tool $(basename "$tool"): $(package_of "$tool")"
    done
} >"$out/BUILDINFO"
chmod 644 "$out"/*
rm -rf "$work"

bash "$here/check-versions.sh" "$version" dll="$out/npTVAPIForQRBank.dll" host="$out/qrbank_ukey_host.exe" \
    msi="$out/$msi" manifest="$extension/manifest.json" zip="$out/qrbank-ukey-extension-$version.zip"
# shellcheck disable=SC2086 # the arguments are one per word
bash "$here/check-extension-ids.sh" "$out/$msi" ${QRB_EXTENSION_IDS:?set QRB_EXTENSION_IDS to the release ids}

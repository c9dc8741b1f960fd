#!/usr/bin/env bash
# Checks the built plug-in file itself: export directory, exports, imports,
# and that Windows XP SP3 can load it.
set -u
dll="$1"
dump=$(i686-w64-mingw32-objdump -p "$dll") || { echo "objdump failed"; exit 1; }
fail=0
check() { if ! grep -qE "$1" <<<"$dump"; then echo "missing: $2"; fail=1; fi; }

check '^Name[[:space:]]+[0-9a-f]+[[:space:]]+npPellomar\.DLL$' 'export directory names npPellomar.DLL'
check 'file format pei-i386' '32-bit PE image'

# The ordinal/name table of the export directory: exactly the three entry
# points, the native host's report and its wait for key changes.
exports=$(awk '/Ordinal\/Name Pointer\] Table/{on=1;next} on && /^[[:space:]]*\[/{print} on && /^$/{on=0}' <<<"$dump")
expected=$'\t[   0] NP_GetEntryPoints\n\t[   1] NP_Initialize\n\t[   2] NP_Shutdown\n\t[   3] QRB_GetKeyReport\n\t[   4] QRB_WaitKeyChange'
if [ "$exports" != "$expected" ]; then echo "unexpected export names:"; echo "$exports"; fail=1; fi
# Ordinal base 1: entries 0..4 are ordinals 1..5.
check 'Ordinal Base[[:space:]]+1$' 'ordinal base 1'
check 'Export Address Table[[:space:]]+00000005$' 'five entries in the export address table'

# Imports: system DLLs only (no libstdc++, libgcc or winpthread).
imports=$(grep -E '^\s+DLL Name:' <<<"$dump" | awk '{print tolower($3)}' | sort -u)
allowed='^(kernel32|user32|advapi32|msvcrt|crypt32|version|shell32|shlwapi|iphlpapi|ole32|oleaut32|ntdll|ws2_32|wtsapi32)\.dll$'
while read -r lib; do
  [ -z "$lib" ] && continue
  if ! grep -qE "$allowed" <<<"$lib"; then echo "imports non-system DLL: $lib"; fail=1; fi
done <<<"$imports"
echo "imports: $(echo $imports)"

# Loads on Windows XP SP3: header version and every imported function.
bash "$(dirname "$0")/check_xp_imports.sh" "$dll" || fail=1
[ $fail -eq 0 ] && echo "dll image ok"
exit $fail

#!/usr/bin/env bash
# Checks that a built PE file loads on Windows XP SP3: its header asks for no
# Windows above 5.1, and every function it imports is on the reviewed list
# (tests/xp_sp3_imports.txt: DLL, function, minimum client) with a minimum
# client no later than XP. Names each import that is not.
# Wine's system DLLs export the functions of every Windows release, so a run
# under Wine cannot show a missing import: the built file is read instead.
set -u
file="$1"
list="${2:-$(dirname "$0")/xp_sp3_imports.txt}"
dump=$(i686-w64-mingw32-objdump -p "$file") || { echo "objdump failed on $file"; exit 1; }
[ -r "$list" ] || { echo "no import list $list"; exit 1; }
fail=0

# The loader refuses an image whose operating-system or subsystem version is
# above the running Windows (XP is 5.1).
for field in OSystem Subsystem; do
  major=$(awk -v f="Major${field}Version" '$1 == f {print $2}' <<<"$dump")
  minor=$(awk -v f="Minor${field}Version" '$1 == f {print $2}' <<<"$dump")
  if [ -z "$major" ] || [ -z "$minor" ] || [ "$major" -gt 5 ] || { [ "$major" -eq 5 ] && [ "$minor" -gt 1 ]; }; then
    echo "header asks for a Windows above XP: ${field} version ${major:-?}.${minor:-?}"
    fail=1
  fi
done

# "dll function" for each import, DLL names in lower case; a function
# imported by ordinal shows as <none>.
imports=$(awk '/^\tDLL Name:/ {dll = tolower($3); on = 1; next}
               on && /vma:/ {next}
               on && /^[[:space:]]*$/ {on = 0; next}
               on {print dll, $NF}' <<<"$dump" | sort -u)
# The data directory's entry 13 (d): delay-load imports, which this check
# does not read; none are expected.
if awk '$1 == "Entry" && $2 == "d" && ($3 != "00000000" || $4 != "00000000") {found = 1} END {exit !found}' <<<"$dump"; then
  echo "has delay-load imports, which this check does not read"
  fail=1
fi

declare -A minimum
while read -r dll function client _; do
  case "$dll" in ''|'#'*) continue ;; esac
  minimum["${dll,,} $function"]="$client"
done <"$list"

count=0
while read -r dll function; do
  [ -z "$dll" ] && continue
  count=$((count + 1))
  client="${minimum["$dll $function"]:-}"
  if [ "$function" = "<none>" ]; then
    echo "imports by ordinal from $dll: not reviewable, import by name"
    fail=1
  elif [ -z "$client" ]; then
    echo "not on the XP SP3 list: $dll $function"
    fail=1
  elif [ "$client" != Windows2000 ] && [ "$client" != WindowsXP ]; then
    echo "needs $client, XP SP3 lacks it: $dll $function"
    fail=1
  fi
done <<<"$imports"

# Every PE file that runs imports something; none read means the dump was
# not understood.
if [ "$count" -eq 0 ]; then echo "no imports read from $file"; fail=1; fi
dlls=$(awk '{print $1}' <<<"$imports" | sort -u | tr '\n' ' ')
echo "$(basename "$file"): $count imported functions from ${dlls% }"
[ $fail -eq 0 ] && echo "all on the XP SP3 list, header allows Windows 5.1"
exit $fail

#!/usr/bin/env bash
# Checks a Windows build of the module as the host and a user's machine see it:
# it exports entryPointFunc and nothing else, and imports only DLLs that every
# Windows has (the C++ runtime, unwinder, OpenMP and threads are linked in).
#
#   scripts/check-windows-module.sh OBJDUMP MODULE.aex
set -euo pipefail
if [ $# -ne 2 ]; then
  echo "usage: $0 OBJDUMP MODULE.aex" >&2
  exit 2
fi
objdump=$1 module=$2
headers=$("$objdump" -p "$module")

exports=$(awk '/\[Ordinal\/Name Pointer\] Table/ {t = 1; next} t && /^[ \t]*\[/ {print $NF} t && /^[ \t]*$/ {t = 0}' \
  <<<"$headers")
if [ "$exports" != "entryPointFunc" ]; then
  echo "$module: exports must be entryPointFunc alone, found: ${exports:-nothing}" >&2
  exit 1
fi

status=0
while read -r dll; do
  case "${dll,,}" in
    kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
    *)
      echo "$module: imports $dll, which is not part of every Windows" >&2
      status=1
      ;;
  esac
done < <(awk '/DLL Name:/ {print $3}' <<<"$headers")
[ "$status" -eq 0 ] || exit 1
echo "$module: exports entryPointFunc only; imports $(awk '/DLL Name:/ {printf "%s ", $3}' <<<"$headers")"

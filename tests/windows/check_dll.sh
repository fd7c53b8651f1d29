#!/bin/sh
# Usage: check_dll.sh [--dllmain-calls SYMBOL] DLL EXPORT...
# A Windows plug-in is a 32-bit DLL that exports exactly the given names,
# undecorated and each by name (no ordinal-only entries), and imports from
# nothing but the C runtime (msvcrt.dll or the api-ms-win-crt-* set) and
# KERNEL32.dll.
#   --dllmain-calls SYM  DllMain calls SYM (the process-detach clean-up).
# OBJDUMP names the mingw objdump (default i686-w64-mingw32-objdump).
set -eu
export LC_ALL=C
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
dllmain_calls=
while :; do
    case "${1-}" in
    --dllmain-calls) dllmain_calls=$2; shift 2 ;;
    *) break ;;
    esac
done
dll=$1
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$objdump" -p "$dll" > "$tmp/headers"
status=0
fail() { echo "$dll: $*"; status=1; }

grep -q 'file format pei-i386$' "$tmp/headers" || fail "not a 32-bit x86 PE image"
sed -n '/^Characteristics/,/^$/p' "$tmp/headers" | grep -q '^[[:space:]]*DLL$' || fail "not a DLL"

# Exported names: the "[Ordinal/Name Pointer] Table" lists one per line.
sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' "$tmp/headers" |
    sed -n 's/^[[:space:]]*\[ *[0-9]*\] \(.*\)$/\1/p' | sort > "$tmp/actual"
if [ $# -gt 0 ]; then printf '%s\n' "$@"; fi | sort > "$tmp/expected"
if ! cmp -s "$tmp/expected" "$tmp/actual"; then
    fail "exports differ from the expected set (< expected, > actual):"
    diff "$tmp/expected" "$tmp/actual" || true
fi

# Every entry of the address table has a name.
entries=$(sed -n '/^Number in:/,/^Table Addresses/s/^[[:space:]]*Export Address Table[[:space:]]*\([0-9a-fA-F]*\)$/\1/p' \
    "$tmp/headers")
names=$(wc -l < "$tmp/actual")
if [ -n "$entries" ] && [ $((0x$entries)) -ne "$names" ]; then
    fail "$((0x$entries)) exports but only $names names"
fi

for imp in $(sed -n 's/^[[:space:]]*DLL Name: \(.*\)$/\1/p' "$tmp/headers"); do
    case $(printf '%s' "$imp" | tr 'A-Z' 'a-z') in
    kernel32.dll|msvcrt.dll|api-ms-win-crt-*.dll) ;;
    *) fail "imports $imp" ;;
    esac
done

if [ -n "$dllmain_calls" ]; then
    "$objdump" -d --no-show-raw-insn "$dll" |
        awk '/^[0-9a-f]+ <_DllMain@12>:$/ {p = 1; next} p && /^$/ {exit} p' > "$tmp/dllmain"
    if [ ! -s "$tmp/dllmain" ]; then
        fail "has no DllMain"
    elif ! grep -q "call .*<$dllmain_calls>" "$tmp/dllmain"; then
        fail "DllMain does not call $dllmain_calls"
    fi
fi
exit $status

#!/bin/sh
# Usage: windows_host.sh HOST_SOURCE_DIR TOOLCHAIN STAGE WORK GENERATOR MAKE_PROGRAM DLL:EXPORT...
# Builds the host of the install tests for Windows against the installed
# Windows tree (find_package through the import libraries) and checks what
# the executable imports: the plug-in functions it calls (those of the
# given exports that its sources name), by their plain names from their
# DLLs, and otherwise only the C runtime and KERNEL32.
# OBJDUMP names the mingw objdump (default i686-w64-mingw32-objdump).
set -eu
export LC_ALL=C
objdump=${OBJDUMP:-i686-w64-mingw32-objdump}
src=$1 toolchain=$2 stage=$3 work=$4 generator=$5 make=$6
shift 6
rm -rf "$work"
cmake -S "$src" -B "$work" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make" \
    -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
    -Dez80perif_DIR="$stage/lib/cmake/ez80perif" \
    > "$work.log" 2>&1 || { cat "$work.log"; exit 1; }
cmake --build "$work"

expected=
for export in "$@"; do
    grep -q -w "${export#*:}" "$src"/*.c && expected="$expected $export"
done
# One "dll:name" line per imported function, the runtime's left out.
"$objdump" -p "$work/host.exe" | awk '
    /DLL Name:/ { dll = tolower($3); next }
    /^$/ { dll = "" }
    dll != "" && /^\t[0-9a-f]+\t/ { print dll ":" $3 }' |
    grep -v -E '^(kernel32|msvcrt|api-ms-win-crt-[a-z0-9-]*)\.dll:' | sort > "$work/imports"
printf '%s\n' $expected | sort > "$work/expected"
if ! cmp -s "$work/expected" "$work/imports"; then
    echo "host.exe imports other plug-in functions than it calls (< expected, > actual):"
    diff "$work/expected" "$work/imports" || true
    exit 1
fi

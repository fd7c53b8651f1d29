#!/bin/sh
# Usage: check_plugin.sh LIBRARY EXPORT...
# A plug-in exports exactly the given names and needs nothing at run time
# but the C runtime (libc, libm at most).
set -eu
lib=$1
shift
expected=$(printf '%s\n' "$@" | sort)
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TtWw]$/ {print $3}' | sort)
status=0
if [ "$expected" != "$actual" ]; then
    echo "exports of $lib differ from the expected set:"
    printf '%s\n' "$expected" > "${TMPDIR:-/tmp}/expected.$$"
    printf '%s\n' "$actual" | diff "${TMPDIR:-/tmp}/expected.$$" - || true
    rm -f "${TMPDIR:-/tmp}/expected.$$"
    status=1
fi
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
for n in $needed; do
    case "$n" in
    libc.so.*|libm.so.*) ;;
    *) echo "$lib needs $n"; status=1 ;;
    esac
done
# A 32-bit build calls the large-file forms (stat64, open64, ...): the
# plain ones fail on large inode numbers.
if readelf -h "$lib" | grep -q 'Class:.*ELF32'; then
    small=$(nm -D --undefined-only "$lib" | awk '{print $2}' | sed 's/@.*//' |
        grep -Ex 'stat|fstat|lstat|open|openat|fopen|freopen|ftruncate|lseek|readdir|fseeko|ftello' || true)
    for n in $small; do echo "$lib calls $n without large-file support"; status=1; done
fi
exit $status

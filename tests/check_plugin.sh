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
exit $status

#!/bin/sh
# Usage: check_archive.sh ZIP
# The release archive holds, under one directory, the three DLLs and no
# other, the headers, the import libraries and module-definition files, the
# CMake package, the pkg-config files and the usage note.
set -eu
zip=$1
top=$(basename "$zip" .zip)
list=$(cmake -E tar tf "$zip")
status=0
for f in README.txt bin/perif.dll bin/memtile.dll bin/pumpline.dll \
    include/ez80perif/perif.h include/ez80perif/memtile.h include/ez80perif/pumpline.h \
    lib/libperif.dll.a lib/libmemtile.dll.a lib/libpumpline.dll.a \
    lib/perif.def lib/memtile.def lib/pumpline.def \
    lib/cmake/ez80perif/ez80perifConfig.cmake lib/cmake/ez80perif/ez80perifConfigVersion.cmake \
    lib/pkgconfig/perif.pc lib/pkgconfig/memtile.pc lib/pkgconfig/pumpline.pc; do
    printf '%s\n' "$list" | grep -qx "$top/$f" || { echo "$zip lacks $top/$f"; status=1; }
done
others=$(printf '%s\n' "$list" | grep -v "^$top/" || true)
[ -z "$others" ] || { echo "$zip has entries outside $top/:" $others; status=1; }
dlls=$(printf '%s\n' "$list" | grep -i '\.dll$' | sort | tr '\n' ' ')
[ "$dlls" = "$top/bin/memtile.dll $top/bin/perif.dll $top/bin/pumpline.dll " ] ||
    { echo "$zip holds other DLLs: $dlls"; status=1; }
exit $status

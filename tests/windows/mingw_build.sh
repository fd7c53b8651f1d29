#!/bin/sh
# Usage: mingw_build.sh SOURCE_DIR BINARY_DIR GENERATOR MAKE_PROGRAM
# Builds the Windows DLLs and the release archive with the mingw toolchain
# file, and installs them into BINARY_DIR/stage for the checks that follow.
set -eu
src=$1 bin=$2 generator=$3 make=$4
cmake -S "$src" -B "$bin" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make" \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/i686-w64-mingw32.cmake" \
    -DCMAKE_BUILD_TYPE=Release > "$bin.log" 2>&1 || { cat "$bin.log"; exit 1; }
cmake --build "$bin" --parallel 4 --target all release_archive
rm -rf "$bin/stage"
cmake --install "$bin" --prefix "$bin/stage" > /dev/null

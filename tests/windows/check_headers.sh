#!/bin/sh
# Usage: check_headers.sh CC CXX INCLUDE_DIR SOURCE
# Compiles SOURCE (which includes every public header) with the Windows
# cross compilers as C and as C++ in each language standard a host may use.
set -eu
cc=$1 cxx=$2 include=$3 source=$4
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
status=0
for std in c99 c11 c17; do
    "$cc" -x c -std=$std -Wall -Wextra -Wpedantic -Werror -I"$include" -c "$source" \
        -o "$out/c.o" || { echo "failed as $std"; status=1; }
done
for std in c++98 c++11 c++17 c++20; do
    "$cxx" -x c++ -std=$std -Wall -Wextra -Wpedantic -Werror -I"$include" -c "$source" \
        -o "$out/cxx.o" || { echo "failed as $std"; status=1; }
done
exit $status

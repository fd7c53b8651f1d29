#!/bin/sh
# Installs the native build into a scratch prefix and builds and runs a host
# against the installed tree, as a host author would.
#   install_test.sh tree BUILD PREFIX
#   install_test.sh find_package PREFIX WORK GENERATOR MAKE_PROGRAM
#   install_test.sh pkg_config PREFIX LIBDIR WORK CC
# The host's sources are in host/ beside this script.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mode=$1
shift
case $mode in
tree)
    build=$1 prefix=$2
    rm -rf "$prefix"
    cmake --install "$build" --prefix "$prefix" > /dev/null
    ;;
find_package)
    prefix=$1 work=$2 generator=$3 make=$4
    rm -rf "$work"
    cmake -S "$here/host" -B "$work" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make" \
        -DCMAKE_PREFIX_PATH="$prefix" > "$work.log" ||
        { cat "$work.log"; exit 1; }
    cmake --build "$work"
    # The executable finds the libraries through the run path CMake gives it.
    "$work/host"
    ;;
pkg_config)
    prefix=$1 libdir=$2 work=$3 cc=$4
    rm -rf "$work"
    mkdir -p "$work"
    export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
    for lib in perif memtile pumpline; do
        pkg-config --exists --print-errors "$lib"
    done
    # shellcheck disable=SC2046
    "$cc" -std=c11 -Wall -Wextra -Werror -o "$work/host" "$here/host/host.c" \
        $(pkg-config --cflags --libs perif memtile pumpline)
    LD_LIBRARY_PATH="$(pkg-config --variable=libdir perif)" "$work/host"
    ;;
*)
    echo "unknown mode $mode" >&2
    exit 2
    ;;
esac

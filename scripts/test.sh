#!/usr/bin/env bash
# Sets up a Debian machine (installing what is missing), builds every
# configuration and runs the whole test suite:
#   build/       native 64-bit, with the benchmarks built (not run)
#   build32/     32-bit (-m32), tests under qemu-i386
#   build-asan/  native 64-bit with AddressSanitizer and UBSan
# EZ80_Z80_TESTDATA=DIR names the folder of the Z80 exercisers (README.md);
# by default ../shared/testdata/z80 when it exists, else their tests skip.
# EZ80_COREMARK=DIR does the same for CoreMark's sources
# (../shared/testdata/coremark).
set -euo pipefail
testdata=()
if [ -n "${EZ80_Z80_TESTDATA+set}" ]; then
    testdata=("-DEZ80_Z80_TESTDATA=${EZ80_Z80_TESTDATA:+$(realpath -m "$EZ80_Z80_TESTDATA")}")
fi
if [ -n "${EZ80_COREMARK+set}" ]; then
    testdata+=("-DEZ80_COREMARK=${EZ80_COREMARK:+$(realpath -m "$EZ80_COREMARK")}")
fi
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages $BUILD_PACKAGES $TEST_PACKAGES

jobs=$(nproc)
configure_and_test() {
    local dir=$1
    shift
    echo "=== $dir"
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${testdata[@]}" "$@"
    cmake --build "$dir" -j "$jobs"
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure
}

configure_and_test build
configure_and_test build32 -DCMAKE_TOOLCHAIN_FILE=cmake/i686-linux.cmake -DEZ80_BUILD_BENCH=OFF
configure_and_test build-asan -DEZ80_SANITIZE=ON -DEZ80_BUILD_BENCH=OFF
echo "All tests passed."

#!/usr/bin/env bash
# Sets up a Debian machine (installing what is missing), builds every
# configuration and runs the whole test suite:
#   build/       native 64-bit, with the benchmarks built (not run)  [native]
#   build32/     32-bit (-m32), tests under qemu-i386                 [i686]
#   build-asan/  native 64-bit with AddressSanitizer and UBSan        [asan]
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
# Each configuration is the preset of CMakePresets.json in brackets above.
configure_and_test() {
    local preset=$1 dir=$2
    echo "=== $dir"
    cmake --preset "$preset" "${testdata[@]}"
    cmake --build --preset "$preset" -j "$jobs"
    ctest --preset "$preset" -j "$jobs"
}

configure_and_test native build
configure_and_test i686 build32
configure_and_test asan build-asan
echo "All tests passed."

#!/usr/bin/env bash
# Sets up a Debian machine (installing what is missing), builds the plug-ins,
# the reference host and the firmware, and runs ez80run, which boots the
# bundled monitor. Arguments go to ez80run.
set -euo pipefail
here=$(pwd)
cd "$(dirname "$0")/.."
root=$(pwd)
. scripts/deps.sh
ensure_packages $BUILD_PACKAGES

cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DEZ80_BUILD_TESTS=OFF -DEZ80_BUILD_BENCH=OFF >/dev/null
cmake --build build-run -j "$(nproc)" >/dev/null
cd "$here"
exec "$root/build-run/bin/ez80run" "$@"

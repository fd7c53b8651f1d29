#!/usr/bin/env bash
# Sets up a Debian machine (installing what is missing), builds the plug-ins
# and the host, and runs the host. Arguments go to the host.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages $BUILD_PACKAGES

cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DEZ80_BUILD_TESTS=OFF -DEZ80_BUILD_BENCH=OFF >/dev/null
cmake --build build-run -j "$(nproc)" >/dev/null
exec build-run/bin/ez80demo "$@"

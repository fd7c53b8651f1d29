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

# The build's progress goes to standard error, so that ez80run's output
# stays apart; an up-to-date build says nothing.
if [ ! -f build-run/build.ninja ]; then
    echo "run.sh: configuring build-run/ (once)" >&2
    cmake --preset run >/dev/null  # CMakePresets.json
fi
if ! ninja -C build-run -n 2>/dev/null | grep -q "no work to do"; then
    echo "run.sh: building ez80run, the plug-ins and the firmware in build-run/" \
        "(the first build takes about a minute)" >&2
    cmake --build --preset run -j "$(nproc)" >&2
fi
cd "$here"
exec "$root/build-run/bin/ez80run" "$@"

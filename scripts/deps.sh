# Installs, with apt-get, whichever of the given Debian packages are missing.
# Sourced by the other scripts.
ensure_packages() {
    missing=""
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            missing="$missing $pkg"
    done
    [ -z "$missing" ] && return 0
    echo "Installing:$missing"
    sudo=""
    if [ "$(id -u)" != 0 ]; then
        command -v sudo >/dev/null || { echo "need root (or sudo) to install:$missing" >&2; exit 1; }
        sudo=sudo
    fi
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    # shellcheck disable=SC2086
    $sudo apt-get install -y -qq --no-install-recommends $missing
}

# What building and running the project needs (libedit-dev: line editing
# at ez80run's debugger prompt; it builds without).
BUILD_PACKAGES="ca-certificates cmake ninja-build g++ make binutils-z80 libedit-dev"
# What the whole test suite needs on top: the 32-bit build and its runner,
# GoogleTest sources, Google Benchmark and the benchmark's opponent, the
# Windows cross compiler, pkg-config for the install tests, SDCC for the C
# firmware examples, and a terminal program for ez80run's pty line.
TEST_PACKAGES="g++-multilib qemu-user googletest libbenchmark-dev libz80ex-dev g++-mingw-w64-i686 pkg-config sdcc picocom"

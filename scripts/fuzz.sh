#!/usr/bin/env bash
# A fuzzing campaign with libFuzzer (clang, ASan and UBSan), outside the
# test suite, which only replays the seed corpora.
#
#   bash scripts/fuzz.sh TARGET [MINUTES [WORKERS]]   fuzz for MINUTES (10) with WORKERS (2)
#   bash scripts/fuzz.sh merge TARGET                 add the inputs that reach new
#                                                     edges to the seed corpus
#   bash scripts/fuzz.sh build                        only build the fuzzers
#
# TARGET is image (the firmware image loader) or plugins (perif, memtile and
# pumpline as a host drives them). Builds into build-fuzz/; the working
# corpus grows in build-fuzz/corpus/TARGET across runs (seeded from
# fuzz/corpus/TARGET), crashes land in build-fuzz/artifacts/TARGET/, the
# log in build-fuzz/TARGET.log. Extra libFuzzer options can follow in
# FUZZ_ARGS (e.g. FUZZ_ARGS="-max_len=8192").
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages $BUILD_PACKAGES clang libclang-rt-14-dev

build=build-fuzz
configure() {
    CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DEZ80_FUZZ=ON -DEZ80_BUILD_TESTS=OFF -DEZ80_BUILD_BENCH=OFF >/dev/null
    cmake --build "$build" -j "${FUZZ_BUILD_JOBS:-2}" --target image_fuzz plugins_fuzz
}

options_for() {
    case $1 in
    image) echo "-max_len=4096 -timeout=20 -dict=fuzz/image.dict" ;;
    plugins) echo "-max_len=2048 -timeout=20" ;;
    *) echo "unknown target $1 (image or plugins)" >&2; exit 2 ;;
    esac
}

case ${1:-} in
build) configure; exit 0 ;;
merge)
    target=${2:?usage: fuzz.sh merge TARGET}
    options_for "$target" >/dev/null
    configure
    # Edges only (no hit counts, no comparisons): a few dozen inputs, not
    # hundreds.
    "$build/bin/${target}_fuzz" -merge=1 -use_counters=0 -use_value_profile=0 \
        "fuzz/corpus/$target" "$build/corpus/$target"
    exit 0 ;;
""|-h|--help) sed -n '2,17p' "$0"; exit 2 ;;
esac

target=$1
minutes=${2:-10}
workers=${3:-2}
opts=$(options_for "$target")
configure
mkdir -p "$build/corpus/$target" "$build/artifacts/$target" "$build/tmp"
# The plug-in target's image files live in here; removed afterwards.
export TMPDIR=$PWD/$build/tmp
# shellcheck disable=SC2086
"$build/bin/${target}_fuzz" $opts ${FUZZ_ARGS:-} -fork="$workers" -ignore_crashes=1 \
    -max_total_time=$((minutes * 60)) -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target/" \
    "$build/corpus/$target" "fuzz/corpus/$target" 2>&1 | tee "$build/$target.log"
echo "log: $build/$target.log; crashes: $(ls "$build/artifacts/$target" | wc -l) in $build/artifacts/$target"

#!/usr/bin/env bash
# A fuzzing campaign with libFuzzer (clang, ASan and UBSan), outside the
# test suite, which only replays the seed corpora.
#
#   bash scripts/fuzz.sh TARGET [MINUTES [WORKERS]]   fuzz for MINUTES (10) with WORKERS (2)
#   bash scripts/fuzz.sh merge TARGET [MIN_GAIN]      add to the seed corpus a few inputs
#                                                     that reach new edges (each at least
#                                                     MIN_GAIN, 2, more than those before)
#   bash scripts/fuzz.sh build                        only build the fuzzers
#
# TARGET is image (the firmware image loader), plugins (perif, memtile and
# pumpline as a host drives them) or fastpath (ez80run's direct memory
# against --strict-bus on generated programs). Builds into build-fuzz/;
# the working corpus grows in build-fuzz/corpus/TARGET across runs (seeded
# from fuzz/corpus/TARGET), crashes land in build-fuzz/artifacts/TARGET/,
# the log in build-fuzz/TARGET.log. Extra libFuzzer options can follow in
# FUZZ_ARGS (e.g. FUZZ_ARGS="-max_len=8192").
set -euo pipefail
case ${1:-} in
""|-h|--help) sed -n '2,17p' "$0"; exit 2 ;;
esac
cd "$(dirname "$0")/.."
. scripts/deps.sh
ensure_packages $BUILD_PACKAGES clang libclang-rt-14-dev

build=build-fuzz
configure() {
    cmake --preset fuzz >/dev/null  # CMakePresets.json: clang, -DEZ80_FUZZ=ON, into build-fuzz/
    cmake --build --preset fuzz -j "${FUZZ_BUILD_JOBS:-2}"
}

options_for() {
    case $1 in
    image) echo "-max_len=4096 -timeout=20 -dict=fuzz/image.dict" ;;
    plugins) echo "-max_len=2048 -timeout=20" ;;
    fastpath) echo "-max_len=1024 -timeout=20" ;;
    *) echo "unknown target $1 (image, plugins or fastpath)" >&2; exit 2 ;;
    esac
}

case ${1:-} in
build) configure; exit 0 ;;
merge)
    target=${2:?usage: fuzz.sh merge TARGET [MIN_GAIN]}
    min_gain=${3:-2}
    options_for "$target" >/dev/null
    configure
    mkdir -p "$build/tmp"
    export TMPDIR=$PWD/$build/tmp
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    fuzzer=$build/bin/${target}_fuzz
    # The working corpus's inputs that reach edges the seed corpus does not
    # (libFuzzer's merge, edges only)...
    mkdir "$work/base" "$work/one" "$work/out"
    cp "fuzz/corpus/$target"/* "$work/base/"
    "$fuzzer" -merge=1 -use_counters=0 -use_value_profile=0 "$work/base" "$build/corpus/$target" \
        >"$work/merge.log" 2>&1
    # ...then the edges of each one on its own (a merge of one input lists
    # them all), and a greedy cover: the input adding the most edges first,
    # while one adds at least MIN_GAIN. A few dozen inputs, not hundreds.
    for f in "$work/base"/*; do
        rm -f "$work/one"/* "$work/out"/* "$work/ctl"  # a control file left over would be resumed
        cp "$f" "$work/one/"
        "$fuzzer" -merge=1 -merge_control_file="$work/ctl" "$work/out" "$work/one" >/dev/null 2>&1 || true
        name=$(basename "$f")
        [ -e "fuzz/corpus/$target/$name" ] && kind=seed || kind=new
        echo "$kind $name $(awk '$1 == "COV" { $1 = $2 = ""; print }' "$work/ctl" 2>/dev/null)"
    done >"$work/edges"
    awk -v min="$min_gain" '
        { kind[NR] = $1; name[NR] = $2; n[NR] = NF - 2
          for (i = 3; i <= NF; ++i) { e[NR, i - 2] = $i; if ($1 == "seed") have[$i] = 1 } }
        END {
            for (;;) {
                best = 0; gain = 0
                for (r = 1; r <= NR; ++r) {
                    if (kind[r] != "new") continue
                    g = 0
                    for (i = 1; i <= n[r]; ++i) if (!(e[r, i] in have)) ++g
                    if (g > gain) { gain = g; best = r }
                }
                if (gain < min) break
                for (i = 1; i <= n[best]; ++i) have[e[best, i]] = 1
                kind[best] = "taken"; print name[best]
            }
        }' "$work/edges" >"$work/picked"
    while read -r name; do cp "$work/base/$name" "fuzz/corpus/$target/"; done <"$work/picked"
    echo "added $(wc -l <"$work/picked") inputs to fuzz/corpus/$target"
    exit 0 ;;
esac

target=$1
minutes=${2:-10}
workers=${3:-2}
opts=$(options_for "$target")
configure
mkdir -p "$build/corpus/$target" "$build/artifacts/$target" "$build/tmp"
# The plug-in and fastpath targets' image files live in here; removed
# afterwards.
export TMPDIR=$PWD/$build/tmp
# shellcheck disable=SC2086
"$build/bin/${target}_fuzz" $opts ${FUZZ_ARGS:-} -fork="$workers" -ignore_crashes=1 \
    -max_total_time=$((minutes * 60)) -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$target/" \
    "$build/corpus/$target" "fuzz/corpus/$target" 2>&1 | tee "$build/$target.log"
echo "log: $build/$target.log; crashes: $(ls "$build/artifacts/$target" | wc -l) in $build/artifacts/$target"

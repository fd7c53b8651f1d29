#!/usr/bin/env bash
# Host instructions per emulated instruction, counted with callgrind, and
# the emulated MHz of a plain run (the best of three), for:
#   crc32 ram      the CRC-32 firmware, its loop in external RAM
#   crc32 flash    the same from flash (the default path)
#   crc32 strict   the RAM build with --strict-bus
#   cpm zexdoc     ez80run --cpm on zexdoc's first --max-tests groups
#   coremark       CoreMark's performance run, 5 iterations, built with the
#                  C runtime as it is shipped (code in flash, its wait states)
#   coremark strict  the same with --strict-bus
#   cpm coremark   CoreMark as a CP/M program (5 iterations), under --cpm
# with CoreMark's score per MHz: on the board from its own timing (the
# cycles of its timed part), under --cpm from the cycles of the whole run,
# as a CP/M program has no clock to read;
# and perif's own share of a step: its step loop over an empty step
# function, with every timer idle and with timer 0 ticking as the monitor
# runs it.
#
# With EZ80RUN_BASELINE naming the ez80run of another build (its plug-ins
# beside it), every figure is taken for that build too, in the same run.
#
#   callgrind.sh --ez80run PATH --perif-steps PATH --ram BIN --flash BIN
#                [--zexdoc COM] [--max-tests N] [--coremark IHX]
#                [--coremark-cpm COM] [--out DIR]
# The callgrind files stay in DIR (default: a temporary folder, removed),
# named BUILD-CASE.out, for callgrind_annotate.
set -euo pipefail

ez80run= perif_steps= ram= flash= zexdoc= max_tests=1 coremark= coremark_cpm= out=
while [ $# -gt 0 ]; do
  case "$1" in
    --ez80run) ez80run=$2; shift 2 ;;
    --perif-steps) perif_steps=$2; shift 2 ;;
    --ram) ram=$2; shift 2 ;;
    --flash) flash=$2; shift 2 ;;
    --zexdoc) zexdoc=$2; shift 2 ;;
    --max-tests) max_tests=$2; shift 2 ;;
    --coremark) coremark=$2; shift 2 ;;
    --coremark-cpm) coremark_cpm=$2; shift 2 ;;
    --out) out=$2; shift 2 ;;
    *) echo "callgrind.sh: unknown argument $1" >&2; exit 2 ;;
  esac
done
for v in ez80run perif_steps ram flash; do
  if [ -z "${!v}" ]; then echo "callgrind.sh: --${v//_/-} is needed" >&2; exit 2; fi
done
command -v valgrind >/dev/null || { echo "callgrind.sh: valgrind is needed (apt-get install valgrind)" >&2; exit 2; }
if [ -n "$zexdoc" ] && [ ! -f "$zexdoc" ]; then
  echo "callgrind.sh: $zexdoc not found: the CP/M case is skipped" >&2
  zexdoc=
fi
for v in coremark coremark_cpm; do
  if [ -n "${!v}" ] && [ ! -f "${!v}" ]; then
    echo "callgrind.sh: ${!v} not found: its case is skipped" >&2
    printf -v "$v" ''
  fi
done
if [ -z "$out" ]; then
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
fi
mkdir -p "$out"

builds=(after)
declare -A program=([after]=$ez80run)
if [ -n "${EZ80RUN_BASELINE:-}" ]; then
  builds=(before after)
  program[before]=$EZ80RUN_BASELINE
fi

# The arguments of each case.
declare -A args=(
  [crc32_ram]="--stats $ram"
  [crc32_flash]="--stats $flash"
  [crc32_strict]="--stats --strict-bus $ram"
)
cases=(crc32_ram crc32_flash crc32_strict)
if [ -n "$zexdoc" ]; then
  args[cpm_zexdoc]="--stats --cpm $zexdoc --max-tests $max_tests"
  cases+=(cpm_zexdoc)
fi
coremark_iterations=5
if [ -n "$coremark" ]; then
  args[coremark]="--stats --gpio B=$coremark_iterations $coremark"
  args[coremark_strict]="--stats --strict-bus --gpio B=$coremark_iterations $coremark"
  cases+=(coremark coremark_strict)
fi
if [ -n "$coremark_cpm" ]; then
  args[cpm_coremark]="--stats --cpm $coremark_cpm"
  cases+=(cpm_coremark)
fi

# The emulated instructions of a --stats line.
instructions() { sed -n 's/^ez80run: \([0-9]*\) instructions.*/\1/p' "$1" | head -1; }
collected() { sed -n 's/^==[0-9]*== Collected : \([0-9]*\)/\1/p' "$1" | head -1; }
# CoreMark per MHz: the board's own line, else iterations per million
# cycles of the whole run.
coremark_mhz() {
  local own
  own=$(sed -n 's/^CoreMark\/MHz *: \([0-9.]*\).*/\1/p' "$1" | head -1)
  if [ -n "$own" ]; then echo "$own"; return; fi
  awk '/^Iterations *:/ { n = $3 } /^ez80run: [0-9]+ instructions, [0-9]+ cycles/ { c = $4 }
       END { if (n && c) printf "%.3f (whole run)\n", n * 1e6 / c }' "$1" | tr -d '\r'
}

# Host instructions of one command under callgrind.
count() {
  local name=$1; shift
  valgrind --tool=callgrind --dump-instr=yes --callgrind-out-file="$out/$name.out" "$@" \
    >"$out/$name.log" 2>&1 </dev/null || true
  collected "$out/$name.log"
}

printf '%-16s %-7s %12s %15s %9s %12s\n' case build "emulated" "host Ir" "Ir/insn" "MHz (wall)"
for c in "${cases[@]}"; do
  for b in "${builds[@]}"; do
    # shellcheck disable=SC2086
    ir=$(count "$b-$c" "${program[$b]}" ${args[$c]})
    n=$(instructions "$out/$b-$c.log")
    if [ -z "$ir" ] || [ -z "$n" ]; then
      echo "callgrind.sh: $b $c failed, see $out/$b-$c.log" >&2
      exit 1
    fi
    best=0
    for _ in 1 2 3; do
      # shellcheck disable=SC2086
      mhz=$("${program[$b]}" ${args[$c]} 2>&1 >/dev/null </dev/null |
            sed -n 's/.* s: \([0-9.]*\) MHz emulated.*/\1/p' | head -1)
      best=$(awk -v a="$best" -v b="${mhz:-0}" 'BEGIN { print (b > a ? b : a) }')
    done
    awk -v c="$c" -v b="$b" -v n="$n" -v ir="$ir" -v mhz="$best" \
      'BEGIN { printf "%-16s %-7s %12.0f %15.0f %9.1f %12.1f\n", c, b, n, ir, ir / n, mhz }'
  done
done

coremark_cases=()
for c in "${cases[@]}"; do
  if [[ $c == *coremark* ]]; then coremark_cases+=("$c"); fi
done
if [ ${#coremark_cases[@]} -gt 0 ]; then
  echo
  printf '%-16s %-7s %s\n' case build CoreMark/MHz
  for c in "${coremark_cases[@]}"; do
    for b in "${builds[@]}"; do
      printf '%-16s %-7s %s\n' "$c" "$b" "$(coremark_mhz "$out/$b-$c.log")"
    done
  done
fi

# perif's step loop: the difference of two runs, less the empty step
# function's own instructions (a callgrind count of that function).
echo
printf '%-14s %-7s %9s\n' "perif step" build "Ir/step"
short=200000 long=1200000
for t in idle tick; do
  for b in "${builds[@]}"; do
    lib="$(dirname "${program[$b]}")/libperif.so"
    mode=; [ "$t" = tick ] && mode=tick
    a=$(count "$b-perif-$t-short" "$perif_steps" "$lib" $short $mode)
    z=$(count "$b-perif-$t-long" "$perif_steps" "$lib" $long $mode)
    fn=$(callgrind_annotate "$out/$b-perif-$t-long.out" 2>/dev/null |
         sed -n 's/^ *\([0-9,]*\) .*perif_steps_empty_step.*/\1/p' | head -1 | tr -d ,)
    awk -v t="$t" -v b="$b" -v a="$a" -v z="$z" -v fn="${fn:-0}" -v n=$((long - short)) -v l=$long \
      'BEGIN { printf "%-14s %-7s %9.2f\n", "timers " t, b, (z - a) / n - fn / l }'
  done
done

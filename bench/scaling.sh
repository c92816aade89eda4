#!/usr/bin/env bash
# How the batch rewrite scales with the workers: a real survey tile (autzen_trim.las of the
# sample files) repeated to 20 M points of format 3, level-shifted by 0 m LAS -> LAZ,
# LAZ -> LAZ and LAZ -> LAS with 1, 8 and all workers. Each figure is the median of three
# rounds: wall time, total CPU time (user + system) and their ratios to one worker's. The
# files live in the page cache, so these are page-cache figures, not disk throughput.
# The outputs of every worker count are compared byte for byte.
# Usage: bench/scaling.sh [build folder] [points]   (inputs kept in FERLO_BENCH_DIR, /tmp)
set -euo pipefail
build=${1:-build}
points=${2:-20000000}
dir=${FERLO_BENCH_DIR:-/tmp}
ferlo="$build/src/main/ferlo"
fixture="$build/tools/ferlo_fixture"
tile="$(dirname "$0")/../../shared/data/autzen_trim.las"
all=$(nproc)
echo "logical processors: $all"
base="$dir/ferlo-bench-tile-autzen-$points"
[ -f "$base.las" ] || "$fixture" --out "$base.las" --points "$points" --tile "$tile" >/dev/null
[ -f "$base.laz" ] || "$fixture" --out "$base.laz" --points "$points" --tile "$tile" >/dev/null
# Outputs go to memory (tmpfs) when there is one, so that the disk's write-back of earlier
# runs' outputs does not stall later runs.
out_dir=${FERLO_BENCH_OUT:-$([ -d /dev/shm ] && echo /dev/shm || echo "$dir")}
work=$(mktemp -d "$out_dir/ferlo-bench-scaling-XXXXXX")
trap 'rm -rf "$work"' EXIT

# One run: "wall cpu" seconds.
run_once() {
  local threads=$1 in=$2 out=$3
  rm -f "$out"
  /usr/bin/time -f "%e %U %S" -o "$work/t" "$ferlo" --threads "$threads" height "$in" "$out" \
    --level-shift 0 >/dev/null
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$work/t"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The machine's speed drifts between runs (other work on the host), so the worker counts
# take turns, three rounds of each, and every ratio is taken within its round.
for road in "las laz" "laz laz" "laz las"; do
  set -- $road
  in="$base.$1"
  : > "$work/rows"
  for round in 1 2 3; do
    read -r wall1 cpu1 < <(run_once 1 "$in" "$work/ref.$2")
    for threads in 8 "$all"; do
      read -r wall cpu < <(run_once "$threads" "$in" "$work/w.$2")
      if ! cmp -s "$work/w.$2" "$work/ref.$2"; then
        echo "the output with $threads workers differs from one worker's"
        exit 1
      fi
      echo "$threads $wall $cpu $wall1 $cpu1" >> "$work/rows"
    done
    echo "1 $wall1 $cpu1 $wall1 $cpu1" >> "$work/rows"
  done
  for threads in 1 8 "$all"; do
    rows=$(awk -v t="$threads" '$1 == t' "$work/rows")
    wall=$(echo "$rows" | awk '{ print $2 }' | median)
    cpu=$(echo "$rows" | awk '{ print $3 }' | median)
    speedup=$(echo "$rows" | awk '{ print $4 / $2 }' | median)
    cpu_ratio=$(echo "$rows" | awk '{ print $3 / $5 }' | median)
    awk -v r="$1 -> $2" -v t="$threads" -v w="$wall" -v c="$cpu" -v s="$speedup" \
      -v cr="$cpu_ratio" -v p="$points" 'BEGIN { printf "%-11s %2d workers  %6.2f s  %6.1f M pts/s  speed-up %4.1fx  CPU %6.2f s (%.2fx)\n", r, t, w, p / w / 1e6, s, c, cr }'
  done
done

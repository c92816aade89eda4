#!/usr/bin/env bash
# How the batch rewrite scales with the workers: a real survey tile (autzen_trim.las of the
# sample files) repeated to 20 M points of format 3, level-shifted by 0 m LAS -> LAZ,
# LAZ -> LAZ and LAZ -> LAS with 1, 8 and all workers. Each figure is the median of three
# runs: wall time, total CPU time (user + system) and their ratios to one worker's. The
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
work=$(mktemp -d "$dir/ferlo-bench-scaling-XXXXXX")
trap 'rm -rf "$work"' EXIT

# Median wall and CPU seconds of three runs: "wall cpu".
measure() {
  local threads=$1 in=$2 out=$3
  for run in 1 2 3; do
    rm -f "$out"
    /usr/bin/time -f "%e %U %S" -o "$work/t" "$ferlo" --threads "$threads" height "$in" "$out" \
      --level-shift 0 >/dev/null
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$work/t"
  done | sort -n | sed -n 2p
}

for road in "las laz" "laz laz" "laz las"; do
  set -- $road
  in="$base.$1"
  for threads in 1 8 "$all"; do
    read -r wall cpu < <(measure "$threads" "$in" "$work/w.$2")
    if [ "$threads" = 1 ]; then
      wall1=$wall cpu1=$cpu
      mv "$work/w.$2" "$work/ref.$2"
    elif ! cmp -s "$work/w.$2" "$work/ref.$2"; then
      echo "the output with $threads workers differs from one worker's"
      exit 1
    fi
    awk -v r="$1 -> $2" -v t="$threads" -v w="$wall" -v c="$cpu" -v w1="$wall1" -v c1="$cpu1" \
      -v p="$points" 'BEGIN { printf "%-11s %2d workers  %6.2f s  %6.1f M pts/s  speed-up %4.1fx  CPU %6.2f s (%.2fx)\n", r, t, w, p / w / 1e6, w1 / w, c, c / c1 }'
  done
done

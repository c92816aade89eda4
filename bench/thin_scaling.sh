#!/usr/bin/env bash
# `ferlo thin` on 20 M points of point format 3 from the fixture generator, LAZ -> LAZ, by
# each method, with 1 worker and with all: wall time, points per second, the speed-up, the
# peak resident memory (GNU time's %M) and the index size the report gives. Each figure is
# the median of three rounds, the worker counts taking turns within a round (the host's
# speed drifts). The outputs of both worker counts are compared byte for byte. "Less index"
# is the peak less the index size the report gives (the estimate the ceiling uses): what the
# batches in flight and the codec hold, which stays about the same from method to method when
# the index keeps within its estimate (every 10th point holds no index at all).
# Usage: bench/thin_scaling.sh [build folder] [points]   (input kept in FERLO_BENCH_DIR, /tmp)
set -euo pipefail
build=${1:-build}
points=${2:-20000000}
dir=${FERLO_BENCH_DIR:-/tmp}
ferlo="$build/src/main/ferlo"
fixture="$build/tools/ferlo_fixture"
all=$(nproc)
echo "logical processors: $all"
in="$dir/ferlo-bench-thin-pf3-s7-$points.laz"
if [ ! -f "$in" ]; then
  "$fixture" --out "$in.part$$.laz" --points "$points" --format 3 --seed 7 --classified >/dev/null
  mv "$in.part$$.laz" "$in"
fi
out_dir=${FERLO_BENCH_OUT:-$([ -d /dev/shm ] && echo /dev/shm || echo "$dir")}
work=$(mktemp -d "$out_dir/ferlo-bench-thin-XXXXXX")
trap 'rm -rf "$work"' EXIT

# One run: "wall peak_kb index_mb".
run_once() {
  local threads=$1 out=$2
  shift 2
  rm -f "$out"
  /usr/bin/time -f "%e %M" -o "$work/t" "$ferlo" --threads "$threads" thin "$in" "$out" "$@" \
    > "$work/report"
  local index
  index=$(awk '/^  index / { print $2; exit }' "$work/report")
  echo "$(cat "$work/t") ${index:-0}"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for method in "--every 10" "--grid 0.5" "--distance 4 --dz 0.25" "--distance 1 --dz 0.05" \
  "--grid 0.5 --keep lowest"; do
  : > "$work/rows"
  for round in 1 2 3; do
    read -r wall1 peak1 index1 < <(run_once 1 "$work/ref.laz" $method)
    read -r wall peak index < <(run_once "$all" "$work/all.laz" $method)
    if ! cmp -s "$work/ref.laz" "$work/all.laz"; then
      echo "$method: the output with $all workers differs from one worker's"
      exit 1
    fi
    echo "$wall $peak $wall1 $peak1 $index" >> "$work/rows"
  done
  wall=$(awk '{ print $1 }' "$work/rows" | median)
  peak=$(awk '{ print $2 }' "$work/rows" | median)
  wall1=$(awk '{ print $3 }' "$work/rows" | median)
  peak1=$(awk '{ print $4 }' "$work/rows" | median)
  speedup=$(awk '{ print $3 / $1 }' "$work/rows" | median)
  index=$(awk '{ print $5; exit }' "$work/rows")
  awk -v m="$method" -v p="$points" -v w="$wall" -v w1="$wall1" -v s="$speedup" -v k="$peak" \
    -v k1="$peak1" -v i="$index" -v t="$all" 'BEGIN {
      printf "%-26s 1 worker %6.2f s %5.1f M pts/s | %2d workers %6.2f s %5.1f M pts/s (%.1fx) | peak %5.0f MB (1 worker %5.0f MB), index %6.1f MB, less index %4.0f MB\n",
        m, w1, p / w1 / 1e6, t, w, p / w / 1e6, s, k * 1.024 / 1000, k1 * 1.024 / 1000, i, k * 1.024 / 1000 - i }'
done

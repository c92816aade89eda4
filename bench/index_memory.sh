#!/usr/bin/env bash
# Peak resident memory of whole `ferlo index` runs against their memory allowance: point
# format 3 LAZ inputs of 20 M and 100 M points from the fixture generator, indexed with
# allowances of 1.2 and 4 GB. Peak memory is the child's ru_maxrss (GNU time's %M).
# Usage: bench/index_memory.sh [build folder]   (inputs are kept in FERLO_BENCH_DIR, /tmp)
set -euo pipefail
build=${1:-build}
dir=${FERLO_BENCH_DIR:-/tmp}
ferlo="$build/src/main/ferlo"
fixture="$build/tools/ferlo_fixture"
echo "logical processors: $(nproc)"
for points in 20000000 100000000; do
  in="$dir/ferlo-bench-index-memory-pf3-s11-$points.laz"
  [ -f "$in" ] || "$fixture" --out "$in" --points "$points" --format 3 --seed 11 >/dev/null
  for gb in 1.2 4; do
    out=$(mktemp -u "$dir/ferlo-bench-XXXXXX.copc.laz")
    stats=$(mktemp)
    /usr/bin/time -f "%M %e" -o "$stats" "$ferlo" index "$in" "$out" --max-memory-gb "$gb" \
      | grep -E "^  passes" | sed 's/^  passes *//' > "$stats.passes"
    read -r kb seconds < "$stats"
    awk -v p="$points" -v gb="$gb" -v kb="$kb" -v s="$seconds" -v passes="$(cat "$stats.passes")" \
      'BEGIN { peak = kb * 1024 / 1e9; printf "%4d M points  allowance %.1f GB  peak RSS %.3f GB (%+.0f MB)  %.1f s  passes: %s\n", p / 1e6, gb, peak, (peak - gb) * 1000, s, passes }'
    rm -f "$out" "$stats" "$stats.passes"
  done
done

#!/usr/bin/env bash
# What one small `ferlo` run costs, the way surveyors run it once per tile over thousands of
# tiles: the start (`ferlo --version`), `info`, and `height` (geoid) and `reproject` of a
# 1,000-point file, each the median wall time of FERLO_BENCH_ROUNDS runs (default 21), with
# the peak resident memory of one more run and the shared libraries the process loads
# (counted by the dynamic loader, LD_DEBUG=files). Given a second program (e.g. one built from
# an older commit in a worktree of its own), the two take turns within each round, and the
# median of the per-round ratios (this one's time over the other's) is given too.
# `height` names its system by a PROJ string, so that the keys beside the WKT it keeps are
# made by GDAL's GeoTIFF writer (the module the program opens for them); `reproject` writes
# the catalogue's own keys.
# Usage: bench/startup.sh [build folder] [other ferlo]   (inputs in FERLO_BENCH_DIR, /tmp)
set -euo pipefail
build=${1:-build}
other=${2:-}
rounds=${FERLO_BENCH_ROUNDS:-21}
dir=${FERLO_BENCH_DIR:-/tmp}
geoid=${FERLO_BENCH_GEOID:-/usr/share/proj/egm96_15.gtx}
ferlo="$build/src/main/ferlo"
fixture="$build/tools/ferlo_fixture"
echo "logical processors: $(nproc)"
[ -f "$geoid" ] || { echo "no geoid grid at $geoid (Debian's proj-data, or FERLO_BENCH_GEOID)"; exit 1; }
input="$dir/ferlo-bench-startup-1000.las"
[ -f "$input" ] || "$fixture" --out "$input" --points 1000 --crs wkt >/dev/null
out_dir=${FERLO_BENCH_OUT:-$([ -d /dev/shm ] && echo /dev/shm || echo "$dir")}
work=$(mktemp -d "$out_dir/ferlo-bench-startup-XXXXXX")
trap 'rm -rf "$work"' EXIT

utm47="+proj=utm +zone=47 +datum=WGS84 +units=m +no_defs"
declare -A jobs=(
  [version]="--version"
  [info]="info $input"
  [height_1k]="height $input $work/out.las --geoid $geoid --crs '$utm47'"
  [reproject_1k]="reproject $input $work/out.las --from EPSG:32647 --to EPSG:32648"
)
order=(version info height_1k reproject_1k)

# One run of a program: its wall time in seconds (bash's own clock, no helper process).
run_once() {
  local program=$1 job=$2
  rm -f "$work/out.las"
  local t0=$EPOCHREALTIME
  eval "'$program' ${jobs[$job]}" >/dev/null
  local t1=$EPOCHREALTIME
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f\n", b - a }'
}

# The peak resident memory of one run, in MB.
peak_mb() {
  local program=$1 job=$2
  rm -f "$work/out.las"
  eval "/usr/bin/time -f %M -o '$work/rss' '$program' ${jobs[$job]}" >/dev/null
  awk '{ printf "%.1f", $1 / 1024 }' "$work/rss"
}

# The shared objects the dynamic loader maps for one run, the program's own libraries and any
# it opens at run time.
libraries() {
  local program=$1 job=$2
  rm -f "$work/out.las"
  eval "LD_DEBUG=files '$program' ${jobs[$job]}" 2>&1 >/dev/null | grep -c "generating link map" || true
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

printf "%-14s %8s %8s %5s" job s peak_MB libs
[ -n "$other" ] && printf " %8s %8s %5s %6s" other_s o_pk_MB o_lib ratio
printf "\n"
for job in "${order[@]}"; do
  : >"$work/a"
  : >"$work/b"
  : >"$work/r"
  for _ in $(seq "$rounds"); do
    sa=$(run_once "$ferlo" "$job")
    echo "$sa" >>"$work/a"
    if [ -n "$other" ]; then
      sb=$(run_once "$other" "$job")
      echo "$sb" >>"$work/b"
      awk -v a="$sa" -v b="$sb" 'BEGIN { printf "%.3f\n", a / b }' >>"$work/r"
    fi
  done
  printf "%-14s %8s %8s %5s" "$job" "$(median <"$work/a")" "$(peak_mb "$ferlo" "$job")" \
    "$(libraries "$ferlo" "$job")"
  if [ -n "$other" ]; then
    printf " %8s %8s %5s %6s" "$(median <"$work/b")" "$(peak_mb "$other" "$job")" \
      "$(libraries "$other" "$job")" "$(median <"$work/r")"
  fi
  printf "\n"
done

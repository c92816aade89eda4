#!/usr/bin/env bash
# A short look at ferlo: make a sample site cloud, shift its heights by a constant, index it,
# classify its ground and thin the ground to one point a metre, and show the reports.
# Called as `bash scripts/demo.sh BUILD_DIR` (by `make demo`).
set -euo pipefail

build="${1:-build}"
fixture="$build/tools/ferlo_fixture"
ferlo="$build/src/main/ferlo"
for program in "$fixture" "$ferlo"; do
  if [[ ! -x "$program" ]]; then
    echo "demo: $program is missing; build first (make build)" >&2
    exit 1
  fi
done

# The demo's files stay in one folder of the build, made afresh each run (ferlo never
# overwrites an output, so an earlier run's files would be refused).
work="$build/demo"
rm -rf "$work"
mkdir -p "$work"
work="$(cd "$work" && pwd)"

ext=laz
"$fixture" --out "$work/site.laz" --points 200000 --format 3 --seed 1 >/dev/null
echo "sample cloud: $work/site.laz (200,000 points of a synthetic survey site)"
echo

echo "\$ ferlo --version"
"$ferlo" --version
echo

echo "\$ ferlo height site.laz shifted.laz --level-shift -0.35"
"$ferlo" height "$work/site.laz" "$work/shifted.laz" --level-shift -0.35
echo

echo "\$ ferlo index shifted.laz shifted.copc.laz"
"$ferlo" index "$work/shifted.laz" "$work/shifted.copc.laz"
echo

echo "\$ ferlo height site.laz raised.copc.laz --level-shift 1.2   # a COPC name: shifted, then indexed"
"$ferlo" height "$work/site.laz" "$work/raised.copc.laz" --level-shift 1.2
echo

echo "\$ ferlo classify site.laz ground.laz   # ground points by the cloth simulation filter"
"$ferlo" classify "$work/site.laz" "$work/ground.laz"
echo

echo "\$ ferlo thin ground.laz ground_1m.laz --grid 1 --keep lowest --from-class ground"
"$ferlo" thin "$work/ground.laz" "$work/ground_1m.laz" --grid 1 --keep lowest --from-class ground
echo

echo "\$ ferlo height site.$ext shifted.$ext --level-shift -0.35   # again: outputs are never overwritten"
if "$ferlo" height "$work/site.$ext" "$work/shifted.$ext" --level-shift -0.35 2>&1; then
  echo "demo: the second run should have been refused" >&2
  exit 1
fi
echo

echo "\$ ferlo thin site.$ext thin.$ext --keep Lowest   # a mistyped word is refused with the choices"
"$ferlo" thin "$work/site.$ext" "$work/thin.$ext" --keep Lowest 2>&1 || true
echo
echo "The demo's files are in $work"
echo "Run ferlo on a file of your own with $(cd "$(dirname "$ferlo")" && pwd)/ferlo, for example:"
echo "  $(cd "$(dirname "$ferlo")" && pwd)/ferlo height your.laz your_shifted.laz --level-shift -0.35"

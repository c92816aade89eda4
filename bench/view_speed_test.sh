#!/usr/bin/env bash
# The 3D view's speed test started from the toolbar's "Speed test" button (the 10-second orbit),
# through the real program and its test driver on a virtual X display, where Mesa's llvmpipe
# draws: a 1280 x 720 picture, EDL on, 2-pixel points, the finest detail, on the COPC file of
# 20 M generated points that bench/view_speed.sh makes (FERLO_BENCH_DIR, default /tmp; made here
# when missing). For each point budget (FERLO_BENCH_VIEW_BUDGETS, default 1 M and 5 M) it
# prints the cloud's status line and the speed test's four report lines.
# Usage: bench/view_speed_test.sh [build folder]
set -euo pipefail
build=${1:-build}
dir=${FERLO_BENCH_DIR:-/tmp}
budgets=${FERLO_BENCH_VIEW_BUDGETS:-"1000000 5000000"}
drive="$build/tests/gui/ferlo_gui_drive"
for tool in "$build/src/main/ferlo" "$build/tools/ferlo_fixture" "$drive"; do
  [ -x "$tool" ] || { echo "missing $tool: build the project first" >&2; exit 1; }
done
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (install xvfb)" >&2; exit 1; }

big="$dir/ferlo-bench-view-speed-big.copc.laz"
if [ ! -f "$big" ]; then
  laz="$dir/ferlo-bench-view-speed-big.part$$.laz"
  "$build/tools/ferlo_fixture" --out "$laz" --points 20000000 --format 7 --seed 11 >/dev/null
  "$build/src/main/ferlo" index "$laz" "$big.part$$.copc.laz" >/dev/null
  mv "$big.part$$.copc.laz" "$big"
  rm -f "$laz"
fi

echo "logical processors: $(nproc)"
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/runtime"
for budget in $budgets; do
  # The window less 48 px across and 228 px down is the picture: 1280 x 720.
  script=(-e "resize 1328 948" -e "wait-limit 600" -e "wait-view")
  # The finest detail: eight steps of 1.25 from 1.5 px down to 0.25 px.
  for _ in 1 2 3 4 5 6 7 8; do script+=(-e "key ;"); done
  script+=(-e "view-budget $budget" -e "wait-view" -e "print view_status"
    -e "press view_speed_test" -e "wait speed_test_shown true" -e "print speed_test_text")
  echo "== budget $budget"
  env -u QT_QPA_PLATFORM -u FERLO_NO_3D HOME="$home" XDG_RUNTIME_DIR="$home/runtime" \
    FERLO_OPEN_VIEW="$big" \
    xvfb-run -a -s "-screen 0 1920x1080x24" "$drive" "${script[@]}" 2>/dev/null
done

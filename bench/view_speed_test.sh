#!/usr/bin/env bash
# The 3D view's speed test started from the toolbar's "Speed test" button (the 10-second orbit),
# through the real program and its test driver on a virtual X display, where Mesa's llvmpipe
# draws: a 1280 x 720 picture, EDL on, 2-pixel points, the finest detail, on the COPC file of
# 20 M generated points that bench/view_speed.sh makes (FERLO_BENCH_DIR, default /tmp; made here
# when missing). For each point budget (FERLO_BENCH_VIEW_BUDGETS, default 1 M and 5 M) it
# prints the cloud's status line and the speed test's four report lines.
# Usage: bench/view_speed_test.sh [build folder]
set -euo pipefail
# shellcheck source=bench/view_speed_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/view_speed_common.sh"
view_speed_setup "${1:-build}"
view_speed_input big

echo "logical processors: $(nproc)"
view_speed_home
for budget in $budgets; do
  view_speed_script "$budget"
  script+=(-e "wait-view" -e "print view_status"
    -e "press view_speed_test" -e "wait speed_test_shown true" -e "print speed_test_text")
  echo "== budget $budget"
  view_speed_drive FERLO_OPEN_VIEW="$stem-big.copc.laz"
done

#!/usr/bin/env bash
# The 3D view's frame rate as its own speed test measures it (the 10-second orbit, P), in the
# real window on a virtual X display, where Mesa's llvmpipe draws: a 1280 x 720 picture, EDL on,
# 2-pixel points, the finest detail, on a COPC file of 20 M generated points (point format 7,
# made once in FERLO_BENCH_DIR, default /tmp). For each point budget (FERLO_BENCH_VIEW_BUDGETS,
# default 1 M and 5 M): the time from opening the file to the first frame that draws every node
# the viewer chose, what that frame drew, and the speed test's report.
# Usage: bench/view_speed.sh [build folder]
set -euo pipefail
# shellcheck source=bench/view_speed_common.sh
source "$(dirname "${BASH_SOURCE[0]}")/view_speed_common.sh"
view_speed_setup "${1:-build}"
echo "logical processors: $(nproc)"

# The inputs: a small cone to set the detail on, and the 20 M cloud.
view_speed_input cone
view_speed_input big

view_speed_home
for budget in $budgets; do
  # The detail is set on the cone opened at the start; the big cloud is then opened through the
  # file row, timed from the click to the frame that draws all it chose.
  view_speed_script "$budget"
  script+=(-e "answer $stem-big.copc.laz" -e "clock"
    -e "click view_file/browse" -e "wait-loaded" -e "clock" -e "view-drawn"
    -e "click ViewTabViewArea" -e "wait-view" -e "key P" -e "wait speed_test_shown true"
    -e "print speed_test_text")
  out=$(view_speed_drive FERLO_TAB=7 FERLO_OPEN_VIEW="$stem-cone.copc.laz")
  { read -r opened; read -r drawn_at; read -r drawn; report=$(cat); } <<<"$out"
  awk -v b="$budget" -v a="$opened" -v z="$drawn_at" -v d="$drawn" \
    'BEGIN { printf "== budget %.1f M: open to the whole budget drawn %.2f s (%s)\n", b / 1e6, z - a, d }'
  echo "$report"
done

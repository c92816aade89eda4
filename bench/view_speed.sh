#!/usr/bin/env bash
# The 3D view's frame rate as its own speed test measures it (the 10-second orbit, P), in the
# real window on a virtual X display, where Mesa's llvmpipe draws: a 1280 x 720 picture, EDL on,
# 2-pixel points, the finest detail, on a COPC file of 20 M generated points (point format 7,
# made once in FERLO_BENCH_DIR, default /tmp). For each point budget (FERLO_BENCH_VIEW_BUDGETS,
# default 1 M and 5 M): the time from opening the file to the first frame that draws every node
# the viewer chose, what that frame drew, and the speed test's report.
# Usage: bench/view_speed.sh [build folder]
set -euo pipefail
build=${1:-build}
dir=${FERLO_BENCH_DIR:-/tmp}
budgets=${FERLO_BENCH_VIEW_BUDGETS:-"1000000 5000000"}
ferlo="$build/src/main/ferlo"
fixture="$build/tools/ferlo_fixture"
drive="$build/tests/gui/ferlo_gui_drive"
for tool in "$ferlo" "$fixture" "$drive"; do
  [ -x "$tool" ] || { echo "missing $tool: build the project first" >&2; exit 1; }
done
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (install xvfb)" >&2; exit 1; }
echo "logical processors: $(nproc)"

# The inputs: a small cone to set the detail on, and the 20 M cloud, each indexed once.
stem="$dir/ferlo-bench-view-speed"
for what in cone big; do
  copc="$stem-$what.copc.laz"
  [ -f "$copc" ] && continue
  laz="$stem-$what.part$$.laz"
  if [ "$what" = cone ]; then
    "$fixture" --out "$laz" --shape cone --points 100000 --format 7 >/dev/null
  else
    "$fixture" --out "$laz" --points 20000000 --format 7 --seed 11 >/dev/null
  fi
  "$ferlo" index "$laz" "$copc.part$$.copc.laz" >/dev/null
  mv "$copc.part$$.copc.laz" "$copc"
  rm -f "$laz"
done

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/runtime"
for budget in $budgets; do
  # The picture area is the window less 48 px across and 228 px down (tab strip, file row,
  # toolbar, bottom row); the report's size line says whether it came out at 1280 x 720.
  script=(-e "resize 1328 948" -e "wait-view" -e "wait-limit 600")
  # The finest detail (eight steps of 1.25 from 1.5 px down to 0.25 px), kept for the next cloud.
  for _ in 1 2 3 4 5 6 7 8; do script+=(-e "key ;"); done
  script+=(-e "view-budget $budget" -e "answer $stem-big.copc.laz" -e "clock"
    -e "click view_file/browse" -e "wait-loaded" -e "clock" -e "view-drawn"
    -e "click ViewTabViewArea" -e "wait-view" -e "key P" -e "wait speed_test_shown true"
    -e "print speed_test_text")
  out=$(env -u QT_QPA_PLATFORM HOME="$home" XDG_RUNTIME_DIR="$home/runtime" FERLO_TAB=7 \
    FERLO_OPEN_VIEW="$stem-cone.copc.laz" \
    xvfb-run -a -s "-screen 0 1920x1080x24" "$drive" "${script[@]}" 2>/dev/null)
  { read -r opened; read -r drawn_at; read -r drawn; report=$(cat); } <<<"$out"
  awk -v b="$budget" -v a="$opened" -v z="$drawn_at" -v d="$drawn" \
    'BEGIN { printf "== budget %.1f M: open to the whole budget drawn %.2f s (%s)\n", b / 1e6, z - a, d }'
  echo "$report"
done

# shellcheck shell=bash disable=SC2034  # the variables set here are for the sourcing script
# What the two measurements of the 3D view's speed test share, sourced by bench/view_speed.sh
# (the P key) and bench/view_speed_test.sh (the toolbar's button): the tools, the generated
# COPC inputs (made once in FERLO_BENCH_DIR, default /tmp), a home of the program's own, the
# start of the driver's script and the driver's run on a virtual X display.

# Sets dir, budgets (FERLO_BENCH_VIEW_BUDGETS, default 1 M and 5 M), the tools' paths and the
# inputs' stem for the build folder $1; stops when a tool is missing.
view_speed_setup() {
  dir=${FERLO_BENCH_DIR:-/tmp}
  budgets=${FERLO_BENCH_VIEW_BUDGETS:-"1000000 5000000"}
  ferlo="$1/src/main/ferlo"
  fixture="$1/tools/ferlo_fixture"
  drive="$1/tests/gui/ferlo_gui_drive"
  for tool in "$ferlo" "$fixture" "$drive"; do
    [ -x "$tool" ] || { echo "missing $tool: build the project first" >&2; exit 1; }
  done
  command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (install xvfb)" >&2; exit 1; }
  stem="$dir/ferlo-bench-view-speed"
}

# Makes $stem-$1.copc.laz unless it is there: `cone`, a small cone to set the detail on, or
# `big`, 20 M generated points (point format 7). Written under temporary names and renamed, so
# that an interrupted run leaves nothing a later one would take for a finished input.
view_speed_input() {
  local copc="$stem-$1.copc.laz" laz="$stem-$1.part$$.laz"
  [ -f "$copc" ] && return
  if [ "$1" = cone ]; then
    "$fixture" --out "$laz" --shape cone --points 100000 --format 7 >/dev/null
  else
    "$fixture" --out "$laz" --points 20000000 --format 7 --seed 11 >/dev/null
  fi
  "$ferlo" index "$laz" "$copc.part$$.copc.laz" >/dev/null
  mv "$copc.part$$.copc.laz" "$copc"
  rm -f "$laz"
}

# A home folder for the program, removed when the script ends.
view_speed_home() {
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
  mkdir -m 700 "$home/runtime"
}

# The driver's script to the point budget $1: the window sized so that the picture is
# 1280 x 720 (the window less 48 px across and 228 px down: tab strip, file row, toolbar, bottom
# row; the report's size line says whether it came out so), the 3D view shown, and the finest
# detail (eight steps of 1.25 from 1.5 px down to 0.25 px), kept for the next cloud.
view_speed_script() {
  script=(-e "resize 1328 948" -e "wait-limit 600" -e "wait-view")
  for _ in 1 2 3 4 5 6 7 8; do script+=(-e "key ;"); done
  script+=(-e "view-budget $1")
}

# Runs the driver on $script in the real window under xvfb-run, where Mesa's llvmpipe draws,
# with the environment's further settings in the arguments (NAME=value).
view_speed_drive() {
  env -u QT_QPA_PLATFORM -u FERLO_NO_3D HOME="$home" XDG_RUNTIME_DIR="$home/runtime" "$@" \
    xvfb-run -a -s "-screen 0 1920x1080x24" "$drive" "${script[@]}" 2>/dev/null
}

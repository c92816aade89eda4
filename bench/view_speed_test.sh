#!/usr/bin/env bash
# The 3D view's own speed test, as the toolbar's "Speed test" runs it (a 10-second orbit), on a
# COPC file of 20 M generated points (FERLO_BENCH_POINTS), through the real program and its test
# driver under xvfb-run, where Mesa's llvmpipe draws, in a 1280 x 720 window. The point budget
# starts at 6.0 M and the "-" key divides it by 1.25, so the runs take the budgets it reaches
# nearest to 5 M and 1 M (4.8 M after one step, 1.0 M after eight) and the start budget. Prints
# the core count and each run's four report lines. The LAS and COPC files are made in
# FERLO_BENCH_OUT (default /dev/shm) and removed at the end.
set -euo pipefail
build=${1:-build}
points=${FERLO_BENCH_POINTS:-20000000}
out=${FERLO_BENCH_OUT:-/dev/shm}
command -v xvfb-run >/dev/null || { echo "xvfb-run is missing (install xvfb)" >&2; exit 1; }

work=$(mktemp -d "$out/ferlo-bench-speed.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/runtime"
chmod 700 "$work/home/runtime"
"$build/tools/ferlo_fixture" --out "$work/cloud.las" --points "$points" --format 3 --seed 7 \
  >/dev/null
"$build/src/main/ferlo" index "$work/cloud.las" "$work/cloud.copc.laz" >/dev/null
rm -f "$work/cloud.las"

echo "logical processors: $(nproc)"
echo "renderer: Mesa llvmpipe under xvfb-run, window 1280 x 720, $points points"
for steps in 0 1 8; do
  commands=(-e "resize 1280 720" -e "wait-match view_status points" -e "frames 2")
  for ((i = 0; i < steps; i++)); do commands+=(-e "key -"); done
  commands+=(-e "wait-still" -e "print view_status" -e "press view_speed_test" -e "wait speed_test_shown true"
    -e "print speed_test_text")
  env -u QT_QPA_PLATFORM -u FERLO_NO_3D HOME="$work/home" XDG_RUNTIME_DIR="$work/home/runtime" \
    FERLO_OPEN_VIEW="$work/cloud.copc.laz" \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$build/tests/gui/ferlo_gui_drive" "${commands[@]}" \
    2>/dev/null
  echo
done

#!/usr/bin/env bash
# Runs the tests labelled gl on a virtual X display (xcb, Mesa's software OpenGL), where the
# window renders with OpenGL. Without xvfb-run they are skipped, except in CI, where that
# fails. The pass keeps its own log, Testing/Temporary/LastTest-gl.log, beside the headless
# pass's (LastTest.log, and its copy LastTest-headless.log), and ends with one line per reason
# its tests were skipped for.
set -euo pipefail
build=${1:?usage: run_gl_tests.sh BUILD_DIR [JOBS]}
jobs=${2:-6}
here=$(cd "$(dirname "$0")/../.." && pwd)
if ! command -v xvfb-run >/dev/null 2>&1; then
  if [ -n "${CI:-}" ]; then
    echo "xvfb-run is missing: the OpenGL tests cannot run (install xvfb)" >&2
    exit 1
  fi
  echo "xvfb-run is missing: skipping the OpenGL tests" >&2
  exit 0
fi
cd "$build"
logs=Testing/Temporary
mkdir -p "$logs"
# CTest writes every run's log to LastTest.log: the headless pass's is set aside while this
# pass runs, and put back whatever happens to it.
kept=$(mktemp)
have_headless=0
if [ -f "$logs/LastTest.log" ]; then
  cp -p "$logs/LastTest.log" "$kept"
  have_headless=1
fi
restore() {
  if [ -f "$logs/LastTest.log" ] && [ "$have_headless" = 1 ]; then
    mv -f "$logs/LastTest.log" "$logs/LastTest-gl.log"
    cp -p "$kept" "$logs/LastTest.log"
  elif [ -f "$logs/LastTest.log" ]; then
    mv -f "$logs/LastTest.log" "$logs/LastTest-gl.log"
  fi
  rm -f "$kept"
}
trap restore EXIT
status=0
env -u QT_QPA_PLATFORM FERLO_EXPECT_GL=1 \
  xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j "$jobs" -L gl || status=$?
restore
trap - EXIT
bash "$here/tests/skip_summary.sh" . "$logs/LastTest-gl.log" || true
exit "$status"

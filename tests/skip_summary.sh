#!/usr/bin/env bash
# Prints one line per reason the tests of a CTest log were skipped for, with their count:
# "81 tests skipped: <the test's own skip message>", the most frequent first. With --gl-next
# (the headless pass), the tests labelled gl are counted apart, since they run next under Xvfb.
# Only reads; a missing log or a log without skips prints a line saying so.
#   tests/skip_summary.sh BUILD_DIR LOG [--gl-next]
set -uo pipefail
build=${1:?usage: skip_summary.sh BUILD_DIR LOG [--gl-next]}
log=${2:?usage: skip_summary.sh BUILD_DIR LOG [--gl-next]}
gl_next=${3:-}
cd "$build" || exit 0
if [ ! -f "$log" ]; then
  echo "no test log at $build/$log, so no skip reasons to show"
  exit 0
fi
# The tests labelled gl, one name a line ("  Test #12: Suite.Name").
gl_names=/dev/null
if [ "$gl_next" = --gl-next ]; then
  gl_names=$(mktemp)
  kept=$(mktemp)
  trap 'rm -f "$gl_names" "$kept"' EXIT
  # Listing the tests rewrites CTest's LastTest.log: the log of the pass is put back after.
  last=Testing/Temporary/LastTest.log
  [ -f "$last" ] && cp -p "$last" "$kept"
  ctest -N -L gl 2>/dev/null | sed -n 's/^ *Test *#[0-9]*: //p' >"$gl_names"
  [ -s "$kept" ] && cp -p "$kept" "$last"
fi
awk -v gl_file="$gl_names" '
  BEGIN {
    while ((getline name < gl_file) > 0) gl[name] = 1
  }
  function finish() {
    if (test == "" || !skipped) return
    if (reason == "") reason = "(the test gave no reason)"
    key = ((test in gl) ? "gl" : "other") SUBSEP reason
    if (!(key in count)) order[++keys] = key
    count[key]++
  }
  # "12/345 Testing: Suite.Name" opens the record of one test.
  /^[0-9]+\/[0-9]+ Testing: / {
    finish()
    test = $0
    sub(/^[0-9]+\/[0-9]+ Testing: /, "", test)
    skipped = 0
    reason = ""
    want = 0
    next
  }
  # GoogleTest writes "file:line: Skipped" and then the message.
  want {
    want = 0
    if ($0 !~ /^\[  SKIPPED \] / && $0 != "Google Test trace:") {
      if (reason == "") reason = $0
      next
    }
  }
  /: Skipped$/ { want = 1; next }
  /^\[  SKIPPED \] / { skipped = 1 }
  END {
    finish()
    if (keys == 0) { print "no test was skipped"; exit }
    # The most frequent reason first; ties in the order the log met them.
    for (i = 1; i <= keys; i++) {
      best = i
      for (j = i + 1; j <= keys; j++) if (count[order[j]] > count[order[best]]) best = j
      # The best moves up and those it passes keep their order, so ties stay as met.
      k = order[best]
      for (j = best; j > i; j--) order[j] = order[j - 1]
      order[i] = k
      split(k, part, SUBSEP)
      n = count[k]
      if (part[1] == "gl") {
        printf "%d OpenGL test%s skipped here: %s (they run next under Xvfb)\n", n, n == 1 ? "" : "s", part[2]
      } else {
        printf "%d test%s skipped: %s\n", n, n == 1 ? "" : "s", part[2]
      }
    }
  }
' "$log"

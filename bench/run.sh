#!/usr/bin/env bash
# Runs every benchmark program of a build folder, printing the core count first.
set -euo pipefail
build=${1:-build}
echo "logical processors: $(nproc)"
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done

#!/usr/bin/env bash
# Runs every benchmark program of a build folder, printing the core count first.
set -euo pipefail
build=${1:-build}
echo "logical processors: $(nproc)"
echo "figures: page-cache throughput (inputs read from memory, outputs not flushed to the disk)"
echo "peak_rss_MB: each benchmark's own resident high-water mark (see bench/README.md)"
for b in "$build"/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b"
done

#!/usr/bin/env bash
# Runs every benchmark program of a build folder; each prints its figures and its ratios.
set -euo pipefail
BUILD=${1:-build-bench}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
status=0
for bench in "$BUILD"/bench/bench_*; do
  [ -f "$bench" ] && [ -x "$bench" ] || continue
  echo "=== $(basename "$bench")"
  "$bench" || status=1
done
exit $status

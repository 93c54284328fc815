#!/usr/bin/env bash
# Runs every libFuzzer harness of a fuzz build for a while, seeded with its kept corpus.
# New inputs and crash reproducers go to a scratch folder, never into the repository.
# Usage: run-fuzz.sh [build-fuzz] [seconds per harness] [harness names...]
set -uo pipefail

BUILD=${1:-build-fuzz}
SECONDS_EACH=${2:-60}
shift 2 || shift $#
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(cd "$BUILD" && pwd)
OUT=${FUZZ_OUT:-$(mktemp -d /tmp/tavrine-fuzz.XXXXXX)}

export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8
# Qt and fontconfig keep caches alive until exit.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

names=("$@")
if [ "${#names[@]}" -eq 0 ]; then
  for program in "$BUILD"/fuzz/fuzz_*; do
    if [ -f "$program" ] && [ -x "$program" ]; then names+=("$(basename "$program" | sed 's/^fuzz_//')"); fi
  done
fi

failed=()
for name in "${names[@]}"; do
  mkdir -p "$OUT/$name/new" "$OUT/$name/crashes"
  echo "== $name: ${SECONDS_EACH}s, finds in $OUT/$name"
  # The first folder receives new inputs; the kept corpus is only read.
  if ! "$BUILD/fuzz/fuzz_$name" -max_total_time="$SECONDS_EACH" -timeout=20 -max_len=16384 \
      -print_final_stats=1 -artifact_prefix="$OUT/$name/crashes/" \
      "$OUT/$name/new" "$ROOT/fuzz/$name/corpus" >"$OUT/$name/log" 2>&1; then
    failed+=("$name")
    grep -E 'ERROR|property broken|SUMMARY|Test unit written' "$OUT/$name/log" | head -5
  fi
  grep -E '^stat::(number_of_executed_units|new_units_added)' "$OUT/$name/log" | tr '\n' ' '
  echo
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "crashed: ${failed[*]} (logs and inputs under $OUT)"
  exit 1
fi
echo "no crash; new inputs under $OUT"

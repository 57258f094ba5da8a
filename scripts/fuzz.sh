#!/usr/bin/env bash
# Builds the libFuzzer targets (the `fuzz` preset, clang) and runs each one
# briefly on its seed corpus in tests/fuzz/corpus/<name>/. Fails on any
# crash, leak, sanitizer report, out-of-memory or input that takes too long;
# the input that did it is kept in build/fuzz/artifacts/.
# Usage: scripts/fuzz.sh [target-name...]   (default: every target)
# FUZZ_SECONDS sets the time per target (default 20).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-20}
scripts/build.sh fuzz >/dev/null

names=("$@")
if ((${#names[@]} == 0)); then
  for bin in build/fuzz/fuzz/*_fuzz; do names+=("$(basename "$bin" _fuzz)"); done
fi
mkdir -p build/fuzz/artifacts build/fuzz/logs
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export ASAN_OPTIONS=detect_leaks=1
failed=()
for name in "${names[@]}"; do
  bin=build/fuzz/fuzz/${name}_fuzz
  corpus=tests/fuzz/corpus/$name
  log=build/fuzz/logs/$name.log
  # New inputs go to a scratch folder: the seed corpus in the tree is only read.
  scratch=$(mktemp -d)
  seeds=()
  [[ -d $corpus ]] && seeds=("$corpus")
  start=$SECONDS
  status=0
  "$bin" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2048 -malloc_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="build/fuzz/artifacts/$name-" "$scratch" "${seeds[@]}" >"$log" 2>&1 || status=$?
  rm -rf "$scratch"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if ((status == 0)); then
    echo "fuzz $name: ${runs:-?} runs in $((SECONDS - start)) s, ok"
  else
    echo "fuzz $name: FAILED (status $status) after $((SECONDS - start)) s; log $log:"
    grep -E "ERROR|SUMMARY|property failed|runtime error|Test unit written" "$log" | head -20 || tail -20 "$log"
    failed+=("$name")
  fi
done
if ((${#failed[@]})); then
  echo "fuzzing failed: ${failed[*]}"
  exit 1
fi

#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests under
# the address and undefined-behaviour sanitizers, each fuzz target briefly,
# then the unit and end-to-end tests of the release build (the latter in a
# real window under Xvfb). Ends with ctest's summary for the release build.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

# Unit tests under the sanitizers: any report fails the test that made it.
scripts/build.sh asan
(cd build/asan &&
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    xvfb-run -a -s "-screen 0 1280x1024x24" ctest -L unit --output-on-failure -j "$(nproc)")

# Each fuzz target for a short while on its seed corpus.
scripts/fuzz.sh

scripts/build.sh release
cd build/release
exec xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j "$(nproc)" "$@"

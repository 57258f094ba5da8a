#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the unit tests under
# the address and undefined-behaviour sanitizers, each fuzz target briefly,
# then the unit and end-to-end tests of the release build (the latter in a
# real window under Xvfb). Ends with ctest's summary for the release build and
# its exit status, unless processes of the run outlived it (then: the list,
# status 1).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

# Every process of the run inherits FH_TEST_RUN, by which the check at the
# end finds leftovers.
export FH_TEST_RUN="$(cat /proc/sys/kernel/random/uuid)"

# ---- unit tests under the sanitizers: any report fails the test that made it ----
scripts/build.sh asan
(cd build/asan &&
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- ctest -L unit --output-on-failure -j "$(nproc)")

# ---- each fuzz target for a short while on its seed corpus ----
scripts/fuzz.sh

# ---- ctest: one display and one session bus for the whole run ----
# Without a session bus, every app the tests start would make GLib start a bus
# (and an accessibility bus) of its own that outlives the test (each end-to-end
# test file also runs on a bus of its own).
scripts/build.sh release
cd build/release
status=0
xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
  ctest --output-on-failure -j "$(nproc)" "$@" || status=$?

# ---- leftovers: nothing the run started may still be running ----
../../scripts/leftovers.py "FH_TEST_RUN=$FH_TEST_RUN" || exit 1
exit "$status"

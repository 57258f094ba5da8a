#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit and end-to-end,
# the latter in a real window under Xvfb). Ends with ctest's summary and its
# exit status, unless processes of the run outlived it (then: the list, status 1).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh release
cd build/release

# ---- ctest: one display and one session bus for the whole run ----
# Without a session bus, every app the tests start would make GLib start a bus
# (and an accessibility bus) of its own that outlives the test (each end-to-end
# test file also runs on a bus of its own). Every process of the run inherits
# FH_TEST_RUN, by which the check below finds leftovers.
export FH_TEST_RUN="$(cat /proc/sys/kernel/random/uuid)"
status=0
xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- \
  ctest --output-on-failure -j "$(nproc)" "$@" || status=$?

# ---- leftovers: nothing the run started may still be running ----
../../scripts/leftovers.py "FH_TEST_RUN=$FH_TEST_RUN" || exit 1
exit "$status"

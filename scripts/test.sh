#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (unit and end-to-end,
# the latter in a real window under Xvfb). Ends with ctest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh release
cd build/release
exec xvfb-run -a -s "-screen 0 1280x1024x24" ctest --output-on-failure -j "$(nproc)" "$@"

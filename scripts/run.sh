#!/usr/bin/env bash
# Installs what is missing, builds, and starts fernhollow on the local server's
# source under Deno (the development root is this checkout). Arguments are
# handed to the app as opened paths. Without a display, runs under xvfb-run,
# with a session bus of its own that ends with the app.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh release
export DENO_PATH="${DENO_PATH:-$PWD/node_modules/.bin/deno}"
app=build/release/bin/fernhollow
if [[ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" dbus-run-session -- "$app" "$@"
fi
exec "$app" "$@"

#!/usr/bin/env bash
# Installs what building, running and testing fernhollow needs on a Debian machine.
# Idempotent: packages already present are not fetched again.
set -euo pipefail
cd "$(dirname "$0")/.."

apt_packages=(
  build-essential cmake ninja-build pkg-config git
  libwebkit2gtk-4.1-dev libgtk-3-dev libx11-dev libayatana-appindicator3-dev
  libboost1.81-dev libboost-json1.81-dev libboost-url1.81-dev
  libssl-dev openssl libbrotli-dev brotli
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth dbus-daemon dbus-x11 x11-utils imagemagick xdotool
  pandoc wkhtmltopdf ripgrep inotify-tools hyperfine
  python3 python3-matplotlib
  clang-14 libclang-rt-14-dev  # libFuzzer and the sanitizer runtimes (scripts/fuzz.sh)
)

missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# Node and npm: the machine's own install when there is one (some ship npm
# inside their nodejs package, which then conflicts with Debian's npm).
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if ((${#missing[@]})); then
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  echo "installing: ${missing[*]}" >&2
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
fi

# Deno runs the local server's source; it comes from npm as a real binary.
if [[ ! -x node_modules/.bin/deno || ! -d node_modules/urlpattern-polyfill ]]; then
  npm install --no-audit --no-fund --silent >&2
fi

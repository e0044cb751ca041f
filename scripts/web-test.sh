#!/usr/bin/env bash
# Tests the playground in a real browser: serves build-web/site/ (made by
# scripts/web.sh) on 127.0.0.1 for at most ten minutes, drives Debian's
# chromium headless through puppeteer-core (web/test.js) and compares what
# the page shows with the examples' protocols and with the native refrun's
# trace (built in build/ when missing). Prints "N passed, N failed" and
# exits non-zero on a failure. Screenshots of the stepper go to
# build-web/screenshots/.
#
#   scripts/web-test.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
site=$root/build-web/site
[ -f "$site/index.html" ] || { echo "web-test.sh: no site in build-web/site: run scripts/web.sh first" >&2; exit 1; }
[ -d web/node_modules/puppeteer-core ] || { echo "web-test.sh: no puppeteer-core: run scripts/web.sh first" >&2; exit 1; }
command -v chromium >/dev/null 2>&1 || { echo "web-test.sh: no chromium: run scripts/web.sh first" >&2; exit 1; }

# The native tools the stepper is compared with.
if [ ! -x build/refrun ] || [ ! -x build/refcomp ]; then
  scripts/install-deps.sh
  cmake -S . -B build -DREFRUN_WERROR=ON >/dev/null
  cmake --build build -j2 --target refrun refcomp >/dev/null
fi

# A free port on the loopback address, and a server that ends by itself.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
timeout 600 python3 -m http.server "$port" --bind 127.0.0.1 --directory "$site" >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  python3 -c "import urllib.request; urllib.request.urlopen('http://127.0.0.1:$port/index.html', timeout=1)" 2>/dev/null && break
  sleep 0.2
done

rm -rf build-web/screenshots
mkdir -p build-web/screenshots
node web/test.js "http://127.0.0.1:$port/" "$root/examples" "$root/build/refrun" "$root/build/refcomp" \
  "$root/build-web/screenshots"

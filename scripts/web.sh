#!/usr/bin/env bash
# Builds the playground (docs/playground.md): the compiler and refrun in
# WebAssembly with Debian's emscripten, the page bundled with esbuild, all
# in a folder of static files, build-web/site/. Installs what is missing
# first: emscripten and chromium (for scripts/web-test.sh) from Debian, the
# JavaScript packages pinned in web/package-lock.json with npm ci. Quiet
# when everything is there already.
#
#   scripts/web.sh            build build-web/site/
#   scripts/web.sh serve      build, then serve it on http://127.0.0.1:8000/
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build-web

# ---- what the build needs ----
need=()
command -v emcc >/dev/null 2>&1 || need+=(emscripten)
command -v node >/dev/null 2>&1 || need+=(nodejs)
command -v npm >/dev/null 2>&1 || need+=(npm)
command -v chromium >/dev/null 2>&1 || need+=(chromium)
command -v python3 >/dev/null 2>&1 || need+=(python3)
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v make >/dev/null 2>&1 || need+=(make)
if [ "${#need[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "web.sh: missing Debian packages: ${need[*]}; run: sudo apt-get install ${need[*]}" >&2
    exit 1
  fi
  echo "web.sh: installing the Debian packages ${need[*]} (apt-get, --no-install-recommends)"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends --no-upgrade "${need[@]}" >/dev/null
fi
# The installed node does not search Debian's node modules, which
# emscripten's tools need.
export NODE_PATH=/usr/share/nodejs

# The JavaScript packages, as the lockfile pins them; again only when the
# lockfile changed since.
if [ ! -f web/node_modules/.package-lock.json ] || [ web/package-lock.json -nt web/node_modules/.package-lock.json ]; then
  echo "web.sh: installing the JavaScript packages (npm ci)"
  (cd web && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
fi

# ---- the WebAssembly module ----
if [ ! -f "$out/wasm/Makefile" ]; then
  echo "web.sh: configuring the WebAssembly build in build-web/wasm"
  emcmake cmake -S . -B "$out/wasm" -DCMAKE_BUILD_TYPE=Release -DREFRUN_WERROR=ON >"$out.configure.log" 2>&1 ||
    { cat "$out.configure.log" >&2; exit 1; }
  rm -f "$out.configure.log"
fi
jobs=${WEB_JOBS:-2}
if ! cmake --build "$out/wasm" -j"$jobs" --target playground >"$out/wasm/build.log" 2>&1; then
  grep -E "error|Error" "$out/wasm/build.log" >&2 || tail -30 "$out/wasm/build.log" >&2
  exit 1
fi

# ---- the site ----
site=$out/site
mkdir -p "$site"
web/node_modules/.bin/esbuild web/src/main.js --bundle --minify --target=es2020 \
  --outfile="$site/main.js" --log-level=warning
cp web/src/index.html web/src/style.css web/src/worker.js web/src/sw.js "$site/"
cp "$out/wasm/web/playground.js" "$out/wasm/web/playground.wasm" "$site/"
python3 web/examples.py examples >"$site/examples.json"
echo "web.sh: the playground is in build-web/site/ ($(du -sh "$site" | cut -f1))"

if [ "${1:-}" = serve ]; then
  echo "web.sh: open http://127.0.0.1:8000/ (Ctrl-C ends the server)"
  exec python3 -m http.server 8000 --bind 127.0.0.1 --directory "$site"
fi

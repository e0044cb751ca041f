#!/usr/bin/env bash
# Builds everything with warnings as errors and runs every test, the check
# of the Debian package included. scripts/example.sh builds in the same
# folder with the same settings, so neither rebuilds what the other built.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh package
echo "test: building everything in build/ (warnings are errors; a few minutes the first time)..."
cmake -S . -B build -DREFRUN_WERROR=ON >/dev/null
cmake --build build -j2
echo "test: running $(ctest --test-dir build -N | sed -n 's/^Total Tests: //p') tests..."
ctest --test-dir build --output-on-failure -j2

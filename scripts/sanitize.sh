#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test under them. REFRUN_RANDOM_IMAGES (default 20000 here)
# sets how many random images the random-image tests run.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build-sanitize -DREFRUN_WERROR=ON -DREFRUN_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j2
REFRUN_RANDOM_IMAGES=${REFRUN_RANDOM_IMAGES:-20000} \
  ctest --test-dir build-sanitize --output-on-failure -j2

#!/usr/bin/env bash
# Coverage-guided fuzzing of whole runs with clang's libFuzzer, under
# AddressSanitizer and UndefinedBehaviorSanitizer. The corpus starts from
# the assembled test and benchmark programs.
#
#   scripts/fuzz.sh [SECONDS]        (default 60)
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
command -v clang++ >/dev/null || { echo "fuzzing needs clang++" >&2; exit 1; }
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DREFRUN_FUZZ=ON >/dev/null
cmake --build build-fuzz -j2 --target fuzz_image refasm
corpus=build-fuzz/corpus
mkdir -p "$corpus"
for listing in tests/programs/*.lst bench/programs/*.lst examples/*.lst; do
  build-fuzz/refasm "$listing" -o "$corpus/$(basename "$listing" .lst).img" 2>/dev/null || true
done
build-fuzz/tests/fuzz_image "$corpus" -max_total_time="$seconds" -max_len=4096 -timeout=10

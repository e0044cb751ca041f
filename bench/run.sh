#!/usr/bin/env bash
# Whole-run benchmarks: assembles bench/programs/*.lst, then for each
# program prints the wall time of a few runs (best of them) and, with
# --callgrind, the instruction count, which is repeatable whatever else the
# machine is doing.
#
#   bench/run.sh [--callgrind] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
callgrind=0
if [ "${1:-}" = "--callgrind" ]; then callgrind=1; shift; fi
build=${1:-build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target refrun refasm >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
: > "$work/empty"
for listing in bench/programs/*.lst; do
  name=$(basename "$listing" .lst)
  "$build/refasm" "$listing" -o "$work/$name.img"
  run=("$build/refrun" "$work/$name.img" "$work/empty" "$work/$name.prot")
  best=""
  for _ in 1 2 3 4 5; do
    start=$(date +%s%N)
    "${run[@]}"
    t=$(( ($(date +%s%N) - start) / 1000000 ))
    if [ -z "$best" ] || [ "$t" -lt "$best" ]; then best=$t; fi
  done
  line="$name: best of 5 runs ${best} ms"
  if [ "$callgrind" = 1 ]; then
    count=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "${run[@]}" 2>&1 |
            sed -n 's/.*Collected : //p')
    line="$line, $count instructions"
  fi
  echo "$line"
done

#!/usr/bin/env bash
# The steps and instructions each example of examples/ takes, from refrun's
# profile: what a change of the library or the compiler costs the programs
# people write. Run it before and after a change and compare the tables.
#
#   bench/examples-steps.sh [BUILD_DIR]        (default build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%-14s %10s %14s %8s\n' example steps instructions image
for src in "$root"/examples/*.ref; do
  name=$(basename "$src" .ref)
  "$build/refcomp" -w "$src" -o "$work/$name.img" >/dev/null
  input=/dev/null
  [ -f "$root/examples/$name.input" ] && input="$root/examples/$name.input"
  "$build/refrun" --profile="$work/$name.prof" --profile-format=csv "$work/$name.img" "$input" "$work/$name.out"
  # A traced example's protocol holds the trace, which the profile's run
  # does not write.
  grep -q '^//! trace' "$src" || cmp -s "$work/$name.out" "$root/examples/$name.expected" || echo "$name: output differs from $name.expected" >&2
  total=$(grep '^total,' "$work/$name.prof")
  steps=$(echo "$total" | cut -d, -f2)
  instructions=$(echo "$total" | cut -d, -f4)
  printf '%-14s %10s %14s %8s\n' "$name" "$steps" "$instructions" "$(stat -c %s "$work/$name.img")"
done

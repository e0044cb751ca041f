#!/usr/bin/env bash
# What refcomp makes of the examples and what it costs: for each
# examples/*.ref (and examples/multi/main.ref), the bytes of the image, the
# steps and instructions of its run (refrun --profile, with the example's
# input file), and the time and peak memory of refcomp compiling it (the
# fastest of five compilations, under /usr/bin/time).
#
#   bench/compiler-examples.sh [BUILD_DIR]      (default build)
#
# BUILD_DIR holds refcomp and refrun; run it on two builds to compare the
# code the compiler makes before and after a change.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
refcomp=$build/refcomp
refrun=$build/refrun
for tool in "$refcomp" "$refrun"; do
  [ -x "$tool" ] || { echo "no $tool: build first (cmake --build $build)" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

printf '%-12s %8s %8s %13s %9s %8s\n' example "bytes" steps instructions seconds "peak MB"
for source in examples/*.ref examples/multi/main.ref; do
  name=${source#examples/}
  name=${name%.ref}
  image=$work/${name//\//-}.img
  best=
  kbytes=0
  for _ in 1 2 3 4 5; do
    /usr/bin/time -f '%e %M' -o "$work/time" "$refcomp" "$source" -o "$image" --no-map >/dev/null
    read -r seconds kb <"$work/time"
    if [ -z "$best" ] || awk -v a="$seconds" -v b="$best" 'BEGIN { exit !(a < b) }'; then best=$seconds; fi
    [ "$kb" -gt "$kbytes" ] && kbytes=$kb
  done
  input=${source%.ref}.input
  [ -f "$input" ] || input=/dev/null
  "$refrun" --profile="$work/profile" --profile-format=csv "$image" "$input" /dev/null >/dev/null
  read -r steps instructions < <(awk -F, 'NR > 1 && $1 != "total" { s += $2; i += $4 } END { print s, i }' "$work/profile")
  printf '%-12s %8s %8s %13s %9s %8s\n' "$name" "$(stat -c %s "$image")" "$steps" "$instructions" "$best" \
    "$((kbytes / 1024))"
done

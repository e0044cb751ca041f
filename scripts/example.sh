#!/usr/bin/env bash
# Builds refrun and its tools, then assembles an example listing from
# examples/ (hello by default), or compiles an example written in Refal
# source, runs it and shows its protocol.
#
#   scripts/example.sh [NAME]
#
# examples/NAME.lst is assembled with refasm, examples/NAME.ref compiled
# with refcomp. The input file is examples/NAME.input when there is one; a
# line ";! trace N" in the listing, or "//! trace N" in the source, turns
# tracing on from step N.
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:-hello}
if [ -f "examples/$name.lst" ]; then
  program=examples/$name.lst
  directive=';!'
elif [ -f "examples/$name.ref" ]; then
  program=examples/$name.ref
  directive='//!'
else
  echo "no example examples/$name.lst or examples/$name.ref" >&2
  exit 1
fi
scripts/install-deps.sh
# The settings of scripts/test.sh, so that the two share one build.
[ -f build/CMakeCache.txt ] ||
  echo "example: configuring and building refrun, refasm and refcomp in build/ (a few minutes the first time)..."
cmake -S . -B build -DREFRUN_WERROR=ON >/dev/null
cmake --build build -j2 --target refrun refasm refcomp >/dev/null
out=build/example
mkdir -p "$out"
if [ "$directive" = ';!' ]; then
  build/refasm "$program" -o "$out/$name.img"
else
  build/refcomp "$program" -o "$out/$name.img"
fi
input=examples/$name.input
[ -f "$input" ] || { input=$out/empty; : > "$input"; }
args=("$out/$name.img" "$input" "$out/$name.protocol")
trace=$(sed -n "s|^$directive trace \\([0-9-]*\\).*|\\1|p" "$program" | head -n 1)
[ -z "$trace" ] || args+=("$input" "$out/$name.result" "$trace")
build/refrun "${args[@]}"
# The protocol is 8-bit text with code page 866 labels; show it as UTF-8.
if command -v iconv >/dev/null 2>&1; then
  iconv -f CP866 -t UTF-8 "$out/$name.protocol"
else
  cat "$out/$name.protocol"
fi

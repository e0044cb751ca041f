#!/usr/bin/env bash
# Builds refrun and its assembler, assembles an example listing from
# examples/ (hello by default), runs it and shows its protocol.
#
#   scripts/example.sh [NAME]
#
# The input file is examples/NAME.input when there is one; a line
# ";! trace N" in the listing turns tracing on from step N.
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:-hello}
listing=examples/$name.lst
[ -f "$listing" ] || { echo "no example $listing" >&2; exit 1; }
scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j2 --target refrun refasm >/dev/null
out=build/example
mkdir -p "$out"
build/refasm "$listing" -o "$out/$name.img"
input=examples/$name.input
[ -f "$input" ] || { input=$out/empty; : > "$input"; }
args=("$out/$name.img" "$input" "$out/$name.protocol")
trace=$(sed -n 's/^;! trace \([0-9-]*\).*/\1/p' "$listing" | head -n 1)
[ -z "$trace" ] || args+=("$input" "$out/$name.result" "$trace")
build/refrun "${args[@]}"
# The protocol is 8-bit text with code page 866 labels; show it as UTF-8.
if command -v iconv >/dev/null 2>&1; then
  iconv -f CP866 -t UTF-8 "$out/$name.protocol"
else
  cat "$out/$name.protocol"
fi

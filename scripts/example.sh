#!/usr/bin/env bash
# Builds refrun and its assembler, assembles the bundled example listing,
# runs it with tracing from step 1 and shows its protocol.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j2 --target refrun refasm >/dev/null
out=build/example
mkdir -p "$out"
build/refasm examples/hello.lst -o "$out/hello.img"
: > "$out/input"
build/refrun "$out/hello.img" "$out/input" "$out/protocol" "$out/input" "$out/result" 1
# The protocol is 8-bit text with code page 866 labels; show it as UTF-8.
if command -v iconv >/dev/null 2>&1; then
  iconv -f CP866 -t UTF-8 "$out/protocol"
else
  cat "$out/protocol"
fi

#!/usr/bin/env bash
# Coverage-guided fuzzing with clang's libFuzzer, under AddressSanitizer,
# UndefinedBehaviorSanitizer and LeakSanitizer:
#
#   scripts/fuzz.sh [SECONDS] [image|driver|listing|compiler|engines|lsp|all]   (default: 60 all)
#
# image     whole runs: image, input files and trace setting in one input
#           (tests/fuzz/fuzz_image.cpp, format in tests/fuzz/random_image.h)
# driver    whole runs through the driver with every file named: images up
#           to the largest program, the protocol and the result file
#           (tests/fuzz/fuzz_driver.cpp, format in tests/fuzz/driver_input.h)
# listing   the assembler and disassembler round trip
#           (tests/fuzz/fuzz_listing.cpp)
# compiler  the compiler on any source text, and a run of what it compiles
#           (tests/fuzz/fuzz_compiler.cpp)
# engines   whole runs on the checked engine and on the decoded form, which
#           must leave the same protocol, store and image
#           (tests/fuzz/fuzz_engines.cpp, the image target's input format)
# lsp       refls's message handler: a document of any text, every kind of
#           request on it, and any bytes through the protocol's framing
#           (tests/fuzz/fuzz_lsp.cpp)
#
# Each target runs for SECONDS, one after the other, from its seeds: the
# test, example and benchmark programs (assembled and wrapped for the image
# target, as text for the listing target), the source examples for the
# compiler target, and the fixtures in
# tests/fuzz/regressions/. The corpus grows in build-fz/corpus-TARGET and is
# kept between runs. A crash, leak, timeout or out-of-memory is written to
# build-fz/findings/ and makes the script exit with 1; the figures of each
# run (executions, coverage, longest input) are printed at its end.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
which=${2:-all}
case "$which" in
  image) targets=(image) ;;
  driver) targets=(driver) ;;
  listing) targets=(listing) ;;
  compiler) targets=(compiler) ;;
  engines) targets=(engines) ;;
  lsp) targets=(lsp) ;;
  all) targets=(image driver listing compiler engines lsp) ;;
  *) echo "usage: scripts/fuzz.sh [SECONDS] [image|driver|listing|compiler|engines|lsp|all]" >&2; exit 2 ;;
esac

scripts/install-deps.sh fuzz
build=build-fz
echo "fuzz: building the fuzz targets in $build/..."
CC=clang CXX=clang++ cmake -S . -B "$build" -DREFRUN_FUZZ=ON -DREFRUN_WERROR=ON >/dev/null
cmake --build "$build" -j2 --target fuzz_image fuzz_driver fuzz_listing fuzz_compiler fuzz_engines fuzz_lsp fuzz_seed \
  >/dev/null

listings=(tests/programs/*.lst examples/*.lst bench/programs/*.lst)
regressions=tests/fuzz/regressions

# Seeds are made afresh each run, in the build directory.
echo "fuzz: making the seeds..."
seeds_image=$build/seeds-image
seeds_driver=$build/seeds-driver
seeds_listing=$build/seeds-listing
seeds_compiler=$build/seeds-compiler
seeds_engines=$build/seeds-engines
seeds_lsp=$build/seeds-lsp
rm -rf "$seeds_image" "$seeds_driver" "$seeds_listing" "$seeds_compiler" "$seeds_engines" "$seeds_lsp"
mkdir -p "$seeds_image" "$seeds_driver" "$seeds_listing" "$seeds_compiler" "$seeds_engines" "$seeds_lsp" \
  "$build/findings"
"$build/tests/fuzz_seed" "$seeds_image" "${listings[@]}"
# The driver target reads the same format: the image seeds serve it too.
cp "$seeds_image"/* "$seeds_driver/"
cp "$seeds_image"/* "$seeds_engines/"
cp "${listings[@]}" "$seeds_listing/"
cp examples/*.ref "$seeds_compiler/"
# The language server's: each example as the document, places on its
# first lines, and a framed request after them.
for example in examples/*.ref; do
  {
    cat "$example"
    printf '\0\004\010\006\002\007\024\0'
    printf 'Content-Length: 62\r\n\r\n{"jsonrpc":"2.0","id":9,"method":"shutdown","params":null}  '
  } >"$seeds_lsp/$(basename "$example")"
done
for fixture in "$regressions"/image-* "$regressions"/driver-* "$regressions"/listing-* "$regressions"/compiler-* \
    "$regressions"/engines-* "$regressions"/lsp-*; do
  [ -e "$fixture" ] || continue
  case "$(basename "$fixture")" in
    image-*) cp "$fixture" "$seeds_image/" ;;
    driver-*) cp "$fixture" "$seeds_driver/" ;;
    listing-*) cp "$fixture" "$seeds_listing/" ;;
    compiler-*) cp "$fixture" "$seeds_compiler/" ;;
    engines-*) cp "$fixture" "$seeds_engines/" ;;
    lsp-*) cp "$fixture" "$seeds_lsp/" ;;
  esac
done
# The listing target's dictionary: the mnemonics, built-in and tag names
# (words like MatchCharsLeft, from the instruction and built-in tables and
# the listings), the directives and the pieces of the operand syntax.
{
  grep -ohE '\b[A-Z][a-z0-9]+([A-Z][a-z0-9]*)+\b' format/instructions.h format/builtin_table.h format/tags.h \
    "${listings[@]}" | sort -u | sed 's/.*/"&"/'
  printf '%s\n' '".byte"' '".word"' '"@"' '":"' '"0x"' '"\\x"' '"\\n"' '";"' '","' '"'\''"' '"\\""'
} > "$build/listing.dict"
# The compiler target's dictionary: the directives, the variable kinds, the
# built-ins' and the library's names and the punctuation of the language.
{
  grep -ohE '"[A-Z][A-Za-z0-9]+"' format/builtin_table.h compiler/*.cpp | sort -u
  grep -ohE '^[A-Z][A-Za-z]+' compiler/library/*.ref | sort -u | sed 's/.*/"&"/'
  printf '%s\n' '"$ENTRY"' '"$BOX"' '"$LABEL"' '"$INCLUDE"' '"e."' '"s."' '"t."' '"v."' '":'\''"' '":!'\''"' \
    '"/*"' '"*/"' '"//"' '"<"' '">"' '"("' '")"' '"{"' '"}"' '"="' '";"' '"\\x"'
} > "$build/compiler.dict"

status=0
for target in "${targets[@]}"; do
  corpus=$build/corpus-$target
  log=$build/fuzz-$target.log
  mkdir -p "$corpus"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$build/findings/$target-")
  case "$target" in
    image | engines) options+=(-max_len=4096) ;;
    driver) options+=(-max_len=33000) ;;
    listing) options+=(-max_len=8192 -dict="$build/listing.dict") ;;
    compiler | lsp) options+=(-max_len=8192 -dict="$build/compiler.dict") ;;
  esac
  echo "fuzzing $target for ${seconds}s (log: $log)"
  if ASAN_OPTIONS=detect_leaks=1 "$build/tests/fuzz_$target" "${options[@]}" \
      "$corpus" "$build/seeds-$target" >"$log" 2>&1; then
    result=ok
  else
    result=FAILED
    status=1
    # What libFuzzer reported, with the stack and the input.
    grep -v '^#[0-9]' "$log" | tail -60
  fi
  largest=$(find "$corpus" -type f -printf '%s\n' | sort -n | tail -1)
  echo "$target: $result; $(grep -E '^#[0-9]+.*(DONE|pulse|NEW|REDUCE)' "$log" | tail -1 |
    sed -E 's/.*(cov: [0-9]+ ft: [0-9]+).*/\1/'); $(grep -E 'number_of_executed_units' "$log" |
    sed -E 's/.*: *//') executions; largest corpus input ${largest:-0} bytes"
done
if [ "$status" -ne 0 ]; then
  echo "findings are in $build/findings/" >&2
fi
exit "$status"

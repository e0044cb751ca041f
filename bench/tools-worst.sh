#!/usr/bin/env bash
# The worst inputs the tools are known to take, each run once under
# /usr/bin/time -v: refdis and refasm on 16 MiB inputs (and refdis on its
# worst mebibyte, the most it lists), refrun --profile --explain with a
# 16 MiB source map made to be slow or wide, a map that is a FIFO and a map
# over 16 MiB. Prints one line per case: wall time, peak memory (maximum
# resident set), exit status and the bytes written on standard output and
# standard error. Each tool must finish every case within 10 s and 500 MB;
# the script says so and exits with 1 when one does not.
#
#   bench/tools-worst.sh [BUILD_DIR]     (default build; built when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}

if [ ! -x /usr/bin/time ]; then
  echo "installing: time" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq time >/dev/null
fi
if [ ! -x "$build/refdis" ] || [ ! -x "$build/refasm" ] || [ ! -x "$build/refrun" ]; then
  cmake -S . -B "$build" >/dev/null
  cmake --build "$build" -j2 --target refrun refasm refdis >/dev/null
fi
refdis=$(realpath "$build/refdis")
refasm=$(realpath "$build/refasm")
refrun=$(realpath "$build/refrun")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

MiB=$((1 << 20))
size16=$((16 * MiB))

# repeat PATTERN SIZE FILE: the printf pattern repeated, cut to SIZE bytes.
repeat() {
  printf "$1" >"$3"
  while [ "$(stat -c %s "$3")" -lt "$2" ]; do
    cat "$3" "$3" >"$3.t"
    mv "$3.t" "$3"
  done
  truncate -s "$2" "$3"
}

# --- refdis: 16 MiB files (refused after the first mebibyte) and the worst
# mebibyte it lists.
repeat '\0' $size16 zero16.img
repeat 'L\0001' $size16 alt16.img
repeat 'L\0001' $MiB alt1.img        # a label, a note and an alternative each 3 bytes
repeat 'j' $MiB openvar1.img          # open variables that lead execution astray
repeat '\377' $MiB lone1.img          # lone bytes: the most units
repeat 'L\002' $MiB labels1.img       # a label at every unit

# --- refasm: 16 MiB listings, the most it reads.
repeat 'a:' $size16 same-labels.lst                          # one line, one label defined a million times
{ seq 1 3000000 | sed 's/^/l/; s/$/:/' | tr -d '\n' | head -c $((size16 - 9)) || true; } >distinct-labels.lst
printf ' EndStep\n' >>distinct-labels.lst                   # one line, a million labels and an instruction
{ seq 1 3000000 | sed 's/^/l/; s/$/:/' | head -c $size16 || true; } >label-lines.lst
repeat ';\n' $size16 comments.lst
repeat 'x' $size16 one-token.lst                             # an unknown mnemonic of 16 MiB
{ printf 'BuildChars "'; repeat '\\x41' $((size16 - 14)) str.tmp; cat str.tmp; printf '"\n'; } >long-string.lst
repeat '.byte 1\n' $size16 bytes.lst                         # stops at 32500 bytes

# --- refrun: an image of 6000 functions called once each, and maps of it.
functions=6000
{
  printf 'Go: SkipName "Go"\n'
  for ((i = 0; i < functions; i++)); do printf ' OpenLabelledCall @F%d\n CloseCall\n' $i; done
  printf ' EndStep\n'
  for ((i = 0; i < functions; i++)); do printf 'F%d: EndStep\n' $i; done
} >many.lst
"$refasm" many.lst -o many.img
image_size=$(stat -c %s many.img)
first=$((4 + 4 * functions + 1))  # where F0 starts, each F one byte
# map_of FILE LONGNAME: the map of many.img, F0 named LONGNAME (a name of
# 4 MiB when given), padded to 16 MiB with entries that hold no code.
map_of() {
  {
    printf 'refrun-map\t1\t%d\n' "$image_size"
    printf 'function\tGo\t0\t%d\tmany.ref\t1\t1\n' $first
    if [ "$2" = long ]; then printf 'function\t'; repeat 'N' $((4 * MiB)) name.tmp; cat name.tmp; printf '\t%d\t%d\tmany.ref\t2\t1\n' $first $((first + 1))
    else printf 'function\tF0\t%d\t%d\tmany.ref\t2\t1\n' $first $((first + 1)); fi
    for ((i = 1; i < functions; i++)); do printf 'function\tF%d\t%d\t%d\tmany.ref\t%d\t1\n' $i $((first + i)) $((first + i + 1)) $((i + 2)); done
  } >"$1"
  local filler=$'function\tz\t0\t0\tz\t1\t1\n'
  local need=$((size16 - $(stat -c %s "$1")))
  repeat "$filler" $((need / ${#filler} * ${#filler})) filler.tmp
  cat filler.tmp >>"$1"
  # The last bytes, a comment line that readers skip, fill it to 16 MiB.
  need=$((size16 - $(stat -c %s "$1")))
  if [ $need -gt 0 ]; then { printf '#'; head -c $((need - 2)) /dev/zero | tr '\0' '#'; printf '\n'; } >>"$1"; fi
}
map_of empty-entries.map short
map_of long-name.map long
cp empty-entries.map over.map
printf '\n' >>over.map
mkfifo fifo.map
printf '' >in

failed=0
printf '%-44s %10s %8s %9s %6s %12s %12s\n' case input seconds "peak MB" status stdout stderr
# run NAME INPUT-BYTES COMMAND...: runs it under /usr/bin/time -v and
# prints its line.
run() {
  local name=$1 bytes=$2
  shift 2
  local status=0
  timeout 60 /usr/bin/time -v -o time.txt "$@" >out.txt 2>err.txt || status=$?
  local seconds kb
  seconds=$(sed -n 's/^\tElapsed (wall clock) time (h:mm:ss or m:ss): //p' time.txt | awk -F: '{ s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s }')
  kb=$(sed -n 's/^\tMaximum resident set size (kbytes): //p' time.txt)
  [ -n "$seconds" ] || seconds=60
  [ -n "$kb" ] || kb=0
  printf '%-44s %10s %8.2f %9.1f %6s %12s %12s\n' "$name" "$bytes" "$seconds" "$(awk -v k="$kb" 'BEGIN { print k / 1024 }')" \
    "$status" "$(stat -c %s out.txt)" "$(stat -c %s err.txt)"
  if awk -v s="$seconds" -v k="$kb" 'BEGIN { exit !(s >= 10 || k >= 500 * 1024) }'; then
    echo "  over the limit of 10 s and 500 MB" >&2
    failed=1
  fi
}
size() { stat -c %s "$1"; }

for f in zero16.img alt16.img; do run "refdis $f (over 1 MiB)" "$(size $f)" "$refdis" $f; done
run "refdis /dev/zero" endless "$refdis" /dev/zero
for f in alt1.img openvar1.img lone1.img labels1.img; do run "refdis $f" "$(size $f)" "$refdis" $f; done
for f in same-labels.lst distinct-labels.lst label-lines.lst comments.lst one-token.lst long-string.lst bytes.lst; do
  run "refasm $f" "$(size $f)" "$refasm" $f -o out.img
done
run "refrun --profile --explain, empty entries" "$(size empty-entries.map)" \
  "$refrun" --profile --explain --map=empty-entries.map many.img in prot
run "refrun --profile --explain, a 4 MiB name" "$(size long-name.map)" \
  "$refrun" --profile --explain --map=long-name.map many.img in prot
run "refrun --profile --explain, map over 16 MiB" "$(size over.map)" \
  "$refrun" --profile --explain --map=over.map many.img in prot
run "refrun --profile --explain, map a FIFO" fifo \
  "$refrun" --profile --explain --map=fifo.map many.img in prot
if [ "$failed" = 1 ]; then
  echo "bench: a tool went over 10 s or 500 MB" >&2
  exit 1
fi

#!/usr/bin/env bash
# The steps that the library functions which check their arguments take
# on ordinary arguments: one program calls each of them, and refrun's
# profile gives the steps of each function. Run it with the build before
# and after a change of the library to see what the checks cost.
#
#   bench/library-checks.sh [BUILD_DIR]        (default build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/checks.ref" <<'REF'
$ENTRY Go {
  = <Print <Code <Character <Upto 0>>>>
    <Print <Sort Compare 31 4 15 9 26 5 3 58 97 9 32 84 62 64 33 83 27 95 2 88>>
    <Print <Filter Odd 1 2 3 4 5 6 7 8 9 10>>
    <Print <First 5 'abcdefgh'> <Last 5 'abcdefgh'>>
    <Print <Abs -5> <Quotient 17 5> <Remainder 17 5>>;
}
Upto { 256 = ; s.n = s.n <Upto <Add s.n 1>>; }
Odd { s.n = <Odd-test <Remainder s.n 2>>; }
Odd-test { 0 = False; s.r = True; }
REF
"$build/refcomp" -w "$work/checks.ref" -o "$work/checks.img" >/dev/null
"$build/refrun" --profile="$work/prof" --profile-format=csv "$work/checks.img" /dev/null /dev/null
printf '%-24s %8s %14s\n' function steps instructions
sort -t, -k1,1 "$work/prof" | grep -v '^function,' | awk -F, '{ printf "%-24s %8s %14s\n", $1, $2, $4 }'

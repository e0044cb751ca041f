#!/usr/bin/env bash
# Worst cases for refcomp: sources of up to 4 MiB (the most it reads) made
# to cost it the most time or memory, each compiled once under
# /usr/bin/time; prints the time and the peak memory of each.
#
#   bench/compiler-worst.sh [BUILD_DIR] [CASE...]      (default build)
#
# The cases:
#   long-name       one undefined name of 2 million characters, a defined
#                   one that differs from it in one letter
#   long-names      50 undefined names and 50 defined ones of 40,000
#                   characters each (the "did you mean" of each error)
#   near-names      30,000 functions whose names share 50 characters, and
#                   more than 100 calls of undefined names close to them
#   near-names-middle  the same, the names alike only in the middle
#   near-labels     60,000 plain names alike in the middle, and more than
#                   100 undefined symbols close to them
#   many-errors     4 MiB of lines that are each an error
#   many-sentences  functions of many sentences, each checked against the
#                   ones before it for the unreachable-sentence warning
#   restrictions    restricted variables with long lists of characters in
#                   sentences checked against each other
#   backtracking    e-variables between symbols, checked against long
#                   patterns: the search for a match backtracks
#   deep-nesting    4 MiB of brackets: 2000 deep, past the limit of 1000
#   nested-results  sentences whose results nest 1000 deep, checked against
#                   each other
#   closers         one sentence of 4 MiB of closing brackets
#   fewest-elements sentences that fit in a step's elements only when
#                   compiled to take the fewest (three attempts each), up
#                   to the largest program
#   over-elements   sentences of 150 and of 300,000 elements, past the
#                   limit (two to four attempts each)
# refcomp is given 60 s for each (REFCOMP_BENCH_TIMEOUT=S: S seconds); the goal is under 10 s and 500 MB.
# Not a test of the suite: it takes a minute or two.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
shift || true
refcomp=$build/refcomp
[ -x "$refcomp" ] || { echo "no $refcomp: build first (cmake --build $build)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Each generator writes the source on standard output.
gen_long-name() {
  perl -e '$n = 2000000; print "\$ENTRY Go { = <A", "x" x $n, ">; }\nB", "x" x $n, " { = ; }\n"'
}
gen_long-names() {
  perl -e 'for $k (1..50) { printf "F%02d%s { = ; }\n", $k, "y" x 40000 }
           print "\$ENTRY Go {\n"; for $k (1..50) { printf " = <G%02d%s>;\n", $k, "y" x 40000 } print "}\n"'
}
gen_near-names() {
  perl -e '$p = "Name" . ("q" x 46); print "\$ENTRY Go {\n"; for $k (1..150) { printf " = <%sX%05d>;\n", $p, $k } print "}\n";
           for $k (1..30000) { printf "%s%05d { = ; }\n", $p, $k }'
}
gen_near-names-middle() {
  # The same, the names alike only in the middle: nothing at either end
  # can be skipped.
  perl -e '$p = "q" x 46; print "\$ENTRY Go {\n"; for $k (1..150) { printf " = <X%05d%sX%05d>;\n", $k, $p, $k } print "}\n";
           for $k (1..30000) { printf "N%05d%s%05d { = ; }\n", $k, $p, $k }'
}
gen_near-labels() {
  perl -e '$p = "q" x 46; print "\$ENTRY Go {\n"; for $k (1..150) { printf " = X%05d%sX%05d;\n", $k, $p, $k } print "}\n\$LABEL ";
           for $k (1..60000) { printf "N%05d%s%05d%s", $k, $p, $k, ($k < 60000 ? ",\n" : ";\n") }'
}
gen_many-errors() {
  perl -e 'print "\$ENTRY Go { = ; }\n"; print "F$_ { = <Undefined-name-", $_, ">; }\n" for 1..105000'
}
gen_many-sentences() {
  # Functions of 150 sentences, each pattern a little different from the
  # ones before: every pair is looked at, none is found unreachable.
  perl -e 'print "\$ENTRY Go { = ", (map { "<F$_> " } 1..12), "; }\n";
           for $f (1..12) { print "F$f {\n"; for $k (1..150) { print " s.a e.b $k e.c s.a = ;\n" } print "}\n" }'
}
gen_restrictions() {
  # Restricted e-variables that try every run of a later pattern whose
  # variables carry restrictions of 84 characters.
  perl -e '@c = map { chr } (48..57, 65..89, 97..122, 33..38, 40..47, 58..64); $E = join "", @c; $LZ = "$E" . "Z";
           print "\$ENTRY Go { = ", (map { "<F$_> " } 1..8), "; }\n";
           for $f (1..8) { print "F$f {\n e.a:\x27$E\x27 e.b:\x27$E\x27 e.c:\x27$E\x27 e.d:\x27$E\x27 \x27!\x27 = ;\n";
             for $k (1..6) { print " ", join(" ", ("s.1:\x27$LZ\x27") x 5), " s.1:\x27a\x27", " s.1" x 20, " $k = ;\n" } print "}\n" }'
}
gen_backtracking() {
  # e-variables between symbols against patterns of many symbols: every
  # way of placing them is tried.
  perl -e 'print "\$ENTRY Go { = ", (map { "<F$_> " } 1..20), "; }\n";
           for $f (1..20) { print "F$f {\n"; for $l (qw(b d f g h)) { print " e.1 \x27a\x27 e.2 \x27a\x27 e.3 \x27a\x27 e.4 \x27a\x27 e.5 \x27$l\x27 = ;\n" }
             for $k (1..25) { print " \x27", "a" x 20, "\x27 $k = ;\n" } print "}\n" }'
}
gen_deep-nesting() {
  # Sentences that open brackets 2000 deep, past the deepest nesting.
  perl -e 'print "\$ENTRY Go { = ; }\n"; for (1..1040) { print "F$_ { = ", "(" x 2000, ")" x 2000, "; }\n" }'
}
gen_nested-results() {
  # Results nested 1000 deep, as deep as brackets go, in sentences that
  # are checked against each other.
  perl -e 'print "\$ENTRY Go { = <F>; }\nF {\n"; for $k (1..10) { print " $k = ", "(" x 1000, "e.x" x 0, ")" x 1000, ";\n" } print "}\n"'
}
gen_fewest-elements() {
  perl -e 'print "\$ENTRY Go { = ; }\n"; for $f (1..14000) { print "F$f { ", (map { "(\x27x\x27) s.$_ " } 1..24), "= s.1;\n e.x = ; }\n" }'
}
gen_over-elements() {
  perl -e 'print "\$ENTRY Go { = ; }\n"; for $f (1..90) { print "F$f { ", (map { "(\x27x\x27) s.$_ " } 1..37), "= ; }\n" }
           print "G { ", (map { "\x27x\x27 s.$_ " } 1..300000), "= ; }\n"'
}
gen_closers() {
  perl -e 'print "\$ENTRY Go { = ", ")" x 4000000, "; }\n"'
}

cases=(long-name long-names near-names near-names-middle near-labels many-errors many-sentences restrictions backtracking
       deep-nesting nested-results closers fewest-elements over-elements)
[ $# -gt 0 ] && cases=("$@")
printf '%-18s %9s %7s %9s %10s\n' case bytes status seconds "peak MB"
for c in "${cases[@]}"; do
  "gen_$c" >"$work/$c.ref"
  bytes=$(stat -c %s "$work/$c.ref")
  status=0
  /usr/bin/time -f '%e %M' -o "$work/$c.time" timeout "${REFCOMP_BENCH_TIMEOUT:-60}" "$refcomp" "$work/$c.ref" -o "$work/$c.img" \
    >/dev/null 2>"$work/$c.err" || status=$?
  # time says first when the status was not 0.
  read -r seconds kbytes < <(tail -n 1 "$work/$c.time") || { seconds=?; kbytes=0; }
  [ "$status" = 124 ] && status=timeout
  printf '%-18s %9s %7s %9s %10s\n' "$c" "$bytes" "$status" "$seconds" "$((kbytes / 1024))"
done

#!/usr/bin/env bash
# How long the debugger takes to go back from step 1,000,000 of a long run
# to step 999,000: the stepper runs again from its nearest snapshot of the
# machine. Two sessions of refrun --debug over a run of about 1,020,000
# steps: one goes to step 1,000,000, the other goes there and then back to
# 999,000; the difference of their wall times (best of five each) is the
# time of going back, which must stay under a second.
#
#   bench/stepping-back.sh [BUILD_DIR]         (default build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
[ -x "$build/refrun" ] && [ -x "$build/refcomp" ] || { echo "build refrun and refcomp in $build first" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# 17 rounds of a loop of 30000: 2 steps a turn, about 1,020,000 steps.
cat >"$work/long.ref" <<'REF'
$ENTRY Go { = <Outer 17>; }
Outer { 0 = ; s.k = <Loop 30000> <Outer <Sub s.k 1>>; }
Loop { 0 = ; s.n = <Loop <Sub s.n 1>>; }
REF
"$build/refcomp" "$work/long.ref" -o "$work/long.img"
printf 'goto 1000000\nquit\n' >"$work/there"
printf 'goto 1000000\ngoto 999000\nquit\n' >"$work/back"

best() {
  local commands=$1 best=""
  for _ in 1 2 3 4 5; do
    local start end took
    start=$(date +%s%N)
    "$build/refrun" --debug "$work/long.img" /dev/null /dev/null <"$commands" >"$work/out"
    end=$(date +%s%N)
    took=$(( (end - start) / 1000 ))
    if [ -z "$best" ] || [ "$took" -lt "$best" ]; then best=$took; fi
  done
  echo "$best"
}

there=$(best "$work/there")
back=$(best "$work/back")
grep -q '^999000  Loop\|^999000  Sub' "$work/out" || { echo "the session did not reach step 999000:" >&2; cat "$work/out" >&2; exit 1; }
going_back=$(( back - there ))
[ "$going_back" -lt 0 ] && going_back=0
printf 'to step 1000000 and on to the end: %d.%03d s\n' $((there / 1000000)) $(((there / 1000) % 1000))
printf 'back from 1000000 to 999000:       %d.%03d s\n' $((going_back / 1000000)) $(((going_back / 1000) % 1000))
if [ "$going_back" -ge 1000000 ]; then
  echo "going back took a second or more" >&2
  exit 1
fi

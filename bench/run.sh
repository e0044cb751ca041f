#!/usr/bin/env bash
# Benchmarks refrun against the same algorithms in C++ (g++ -O2), Lua 5.4
# and SWI-Prolog, and prints one table.
#
#   bench/run.sh [--quick] [BUILD_DIR]         (default build-bench)
#
# Five workloads, each a refrun listing (bench/programs/NAME.lst) and a peer
# in each language (bench/peers/NAME.cpp, .lua, .pl):
#   nrev   naive reverse of a 30-element list; unit: logical inferences
#          (LIPS = 496 x reversals / time for every system)
#   fib    doubly recursive fib(25); unit: calls of fib
#   scan   open-variable search and restricted variables over a text of
#          559 characters; unit: characters of the text, once per round
#   store  bury store and static boxes; unit: store operations (6 a round,
#          4 more every 8th round)
#   trace  nrev with tracing from step 1, the protocol written to a file;
#          unit: traced steps (the peers write the very same protocol)
# Every system runs each workload several times, the systems taking turns
# so that a busy machine slows them alike; the table gives the median wall
# time, the rate in the workload's unit, refrun's steps per second (steps
# from the report line "S:n cc=0") and the ratio of refrun's rate to each
# peer's. Every run's answer is checked against the one worked out below
# from what the programs do; a wrong answer stops the script with status 1.
#
# Then callgrind counts machine instructions per step, which is repeatable
# whatever else the machine is doing: the difference of two runs of one
# image divided by the difference of their steps, for a loop that eats one
# character per step (eat.lst: the cheapest step), for nrev and for fib.
#
# --quick: a fifth of the rounds, three runs each, no callgrind.
# --counts: the callgrind counts only (no peers, no timing): what a change
# to the engine is measured by first.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
counts_only=0
if [ "${1:-}" = "--quick" ]; then quick=1; shift; fi
if [ "${1:-}" = "--counts" ]; then counts_only=1; shift; fi
build=${1:-build-bench}

# On a wrong answer the work folder with the files of the runs is kept.
keep=0
fail() {
  keep=1
  echo "bench: $*" >&2
  [ -n "${work:-}" ] && echo "bench: the files of the runs are in $work" >&2
  exit 1
}

# --- Tools --------------------------------------------------------------
need=()
command -v cmake >/dev/null 2>&1 || need+=(cmake)
command -v g++ >/dev/null 2>&1 || need+=(g++)
command -v clang++ >/dev/null 2>&1 || need+=(clang)  # builds refrun (CMakeLists.txt)
command -v make >/dev/null 2>&1 || need+=(make)
if [ "$counts_only" = 0 ]; then
  command -v lua5.4 >/dev/null 2>&1 || need+=(lua5.4)
  command -v swipl >/dev/null 2>&1 || need+=(swi-prolog-nox)
fi
if [ "$quick" = 0 ]; then command -v valgrind >/dev/null 2>&1 || need+=(valgrind); fi
if [ "${#need[@]}" -gt 0 ]; then
  echo "installing: ${need[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}" >/dev/null
fi

# --- Build ----------------------------------------------------------------
# A new build folder gets no tests (they need GoogleTest); an existing one
# keeps its settings apart from the build type.
echo "bench: building refrun in $build/ and the C++ peers..."
config=(-DCMAKE_BUILD_TYPE=Release)
[ -f "$build/CMakeCache.txt" ] || config+=(-DREFRUN_TESTS=OFF)
cmake -S . -B "$build" "${config[@]}" >/dev/null
cmake --build "$build" -j2 --target refrun refasm >/dev/null
if [ "$counts_only" = 0 ]; then
  mkdir -p "$build/peers"
  for source in bench/peers/*.cpp; do
    name=$(basename "$source" .cpp)
    g++ -std=c++20 -O2 -o "$build/peers/$name" "$source"
  done
fi
refrun=$build/refrun

work=$(mktemp -d)
trap '[ "$keep" = 1 ] || rm -rf "$work"' EXIT
for listing in bench/programs/*.lst; do
  "$build/refasm" "$listing" -o "$work/$(basename "$listing" .lst).img"
done

# --- What each run must give ------------------------------------------------
export LC_ALL=C
list=abcdefghijklmnopqrstuvwxyz0123

# The printed form of a text: " 'c'" for each character c.
chars() { printf '%s' "$1" | sed "s/./ '&'/g"; }

# 32-bit two's-complement wrap-around, as refrun's arithmetic does it.
wrap32() {
  local v=$(($1 & 0xFFFFFFFF))
  if [ "$v" -ge $((1 << 31)) ]; then v=$((v - (1 << 32))); fi
  echo "$v"
}

# The list after R reversals: as given for an even R, reversed for an odd R.
nrev_list() {
  local reversed="" i
  for ((i = ${#list} - 1; i >= 0; i--)); do reversed+=${list:i:1}; done
  if [ $((10#$1 % 2)) = 0 ]; then echo "$list"; else echo "$reversed"; fi
}

# units WORKLOAD R: the work of R rounds in the workload's unit.
units() {
  case $1 in
    nrev) echo $((496 * $2)) ;;
    fib) echo $((242785 * $2)) ;;  # 2 F(26) - 1 calls for each fib(25)
    scan) echo $((559 * $2)) ;;
    store) echo $((6 * $2 + 4 * ($2 / 8))) ;;
    trace) steps trace "$2" ;;
  esac
}

# steps WORKLOAD R: the steps of a refrun run, as each listing's header
# works them out; R is written in ${#2} digits.
steps() {
  local d=${#2} r=$((10#$2))
  case $1 in
    nrev | trace) echo $((4 * d + 4 + 498 * r)) ;;
    fib) echo $((4 * d + 5 + 1092534 * r)) ;;
    scan) echo $((4 * d + 21 + 453 * r)) ;;
    store) echo $((4 * d + 15 * r + 23 * (r / 8) - 14)) ;;
  esac
}

# answer WORKLOAD R: the line a peer prints.
answer() {
  local r=$2 m=$(($2 / 8))
  case $1 in
    nrev) nrev_list "$r" ;;
    fib) echo $((75025 * r)) ;;
    scan) echo "$((72 * r)) $((32 * r))" ;;
    store)
      echo "$(wrap32 $((4 * m * (m + 1) + 28 * (m - 1))));7 6 5 4 3 2 1;1=$m 2=$m 3=$m 4=$m 5=$m 6=$m 7=$m 0=$m"
      ;;
  esac
}

# report WORKLOAD R: refrun's final report, "\nS:n cc=0", the view field and
# the bury store; their labels are code page 866 bytes.
report() {
  local r=$2 m=$(($2 / 8)) view store=""
  case $1 in
    nrev | trace) view=$(chars "$(nrev_list "$r")") ;;
    fib | scan) view=$(chars "$(answer "$1" "$r")") ;;
    store)
      view="$(chars "$(wrap32 $((4 * m * (m + 1) + 28 * (m - 1))))") ' ' /7/ /6/ /5/ /4/ /3/ /2/ /1/"
      for k in 1 2 3 4 5 6 7 0; do store+=" ( /$k/ '=' /$m/ )"; done
      ;;
  esac
  printf '\nS:%s cc=0\n\x8F\x87:%s\n\x8A\x8E\x8F:%s\n' "$(steps "$1" "$r")" "$view" "$store"
}

# --- Runs ---------------------------------------------------------------------
if [ "$quick" = 1 ]; then repeats=3; else repeats=5; fi
systems=(refrun cpp lua pl)
workloads=(nrev fib scan store trace)

# Rounds per workload, for refrun, C++, Lua and Prolog: about two seconds of
# nrev and one of each other workload on a 2-core machine. store needs a
# multiple of 8 (of 40 with --quick). trace writes about 65 kB a round.
declare -A rounds=(
  [nrev]="80000 3500000 40000 200000"
  [fib]="30 8000 250 80"
  [scan]="15000 1000000 30000 8000"
  [store]="800000 24000000 1200000 400000"
  [trace]="1000 1000 400 150"
)

# run_once SYSTEM WORKLOAD R: one run; its wall time in nanoseconds goes to
# $elapsed, its standard output to $work/out. refrun writes its protocol to
# $work/protocol, and every system writes the trace workload's protocol to
# $work/trace.SYSTEM.
run_once() {
  local sys=$1 w=$2 r=$3 cmd start end
  case $sys in
    refrun)
      printf '%s\n' "$r" >"$work/count"
      if [ "$w" = trace ]; then
        cmd=("$refrun" "$work/nrev.img" "$work/count" "$work/trace.refrun" "$work/count" "$work/result" 1)
      else
        cmd=("$refrun" "$work/$w.img" "$work/count" "$work/protocol" "$work/count" "$work/result" 999999999)
      fi
      ;;
    cpp) cmd=("$build/peers/$w" "$r") ;;
    lua) cmd=(lua5.4 "bench/peers/$w.lua" "$r") ;;
    pl) cmd=(swipl -O "bench/peers/$w.pl" "$r") ;;
  esac
  if [ "$w" = trace ] && [ "$sys" != refrun ]; then cmd+=("$work/trace.$sys"); fi
  start=$(date +%s%N)
  "${cmd[@]}" >"$work/out" || fail "$sys $w $r: exit status $?"
  end=$(date +%s%N)
  elapsed=$((end - start))
}

# check SYSTEM WORKLOAD R: the run just made gave the right answer.
check() {
  local sys=$1 w=$2 r=$3
  if [ "$w" = trace ]; then
    cmp -s "$work/trace.$sys" "$work/reference.$r" ||
      fail "$sys trace $r: the protocol differs from refrun's"
  elif [ "$sys" = refrun ]; then
    report "$w" "$r" | cmp -s - "$work/protocol" ||
      fail "refrun $w $r: wrong protocol: $(head -c 300 "$work/protocol")"
  else
    [ "$(cat "$work/out")" = "$(answer "$w" "$r")" ] ||
      fail "$sys $w $r: printed '$(head -c 200 "$work/out")', expected '$(answer "$w" "$r")'"
  fi
}

# reference R: refrun's traced protocol of nrev for R rounds, which every
# timed trace run for R must reproduce byte for byte. It must end with the
# report of nrev and have a step header for every step.
reference() {
  local r=$1 size headers
  [ -f "$work/reference.$r" ] && return
  run_once refrun trace "$r"
  mv "$work/trace.refrun" "$work/reference.$r"
  size=$(report trace "$r" | wc -c)
  report trace "$r" | cmp -s - <(tail -c "$size" "$work/reference.$r") ||
    fail "refrun trace $r: wrong report: $(tail -c 300 "$work/reference.$r")"
  headers=$(grep -c '^S:' "$work/reference.$r")
  [ "$headers" = $(($(steps trace "$r") + 1)) ] ||
    fail "refrun trace $r: $headers step headers, expected $(($(steps trace "$r") + 1))"
}

median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }

# fmt X: X with three significant digits and k, M or G.
fmt() {
  awk -v x="$1" 'BEGIN {
    if (x >= 1e9) printf "%.3gG", x / 1e9; else if (x >= 1e6) printf "%.3gM", x / 1e6;
    else if (x >= 1e3) printf "%.3gk", x / 1e3; else printf "%.3g", x }'
}

seconds() { awk -v ns="$1" 'BEGIN { printf "%.3f", ns / 1e9 }'; }

declare -A unit_names=([nrev]=inferences [fib]="fib calls" [scan]=characters
  [store]="store ops" [trace]="traced steps")

# The timed runs (skipped by --counts).
if [ "$counts_only" = 0 ]; then
  row='%-8s %-12s | %10s %7s %8s %8s |'
  peer=' %8s %6s %8s |'
  # The table is printed whole at the end, after a line for each workload.
  table=$work/table
  {
    printf "$row$peer$peer$peer\n" "" "" "" refrun "" "" C++ "" "" Lua "" "" Prolog "" ""
    printf "$row$peer$peer$peer\n" workload unit steps s steps/s units/s units/s s ratio units/s s ratio units/s s ratio
  } >"$table"
  n=0
  for w in "${workloads[@]}"; do
    n=$((n + 1))
    echo "bench: workload $n of ${#workloads[@]}: $w, $repeats runs of each system..."
    read -r -a counts <<<"${rounds[$w]}"
    if [ "$quick" = 1 ]; then
      for i in "${!counts[@]}"; do
        if [ "$w" = store ]; then counts[i]=$((counts[i] / 40 * 8)); else counts[i]=$((counts[i] / 5)); fi
      done
    fi
    if [ "$w" = trace ]; then
      for r in "${counts[@]}"; do reference "$r"; done
    fi
    declare -A times=()
    for ((k = 0; k < repeats; k++)); do
      for i in "${!systems[@]}"; do
        run_once "${systems[i]}" "$w" "${counts[i]}"
        check "${systems[i]}" "$w" "${counts[i]}"
        times[${systems[i]}]+=" $elapsed"
      done
    done
    # refrun's steps, from the report line "S:n cc=0" of its last run.
    if [ "$w" = trace ]; then protocol=$work/trace.refrun; else protocol=$work/protocol; fi
    refrun_steps=$(sed -n 's/^S:\([0-9]*\) cc=0$/\1/p' "$protocol" | tail -n 1)
    declare -A rate=() med=()
    for i in "${!systems[@]}"; do
      sys=${systems[i]}
      # shellcheck disable=SC2086
      med[$sys]=$(median ${times[$sys]})
      rate[$sys]=$(awk -v u="$(units "$w" "${counts[i]}")" -v ns="${med[$sys]}" 'BEGIN { print u / (ns / 1e9) }')
    done
    {
      printf "$row" "$w" "${unit_names[$w]}" "$refrun_steps" "$(seconds "${med[refrun]}")" \
        "$(fmt "$(awk -v s="$refrun_steps" -v ns="${med[refrun]}" 'BEGIN { print s / (ns / 1e9) }')")" \
        "$(fmt "${rate[refrun]}")"
      for sys in cpp lua pl; do
        printf "$peer" "$(fmt "${rate[$sys]}")" "$(seconds "${med[$sys]}")" \
          "$(awk -v a="${rate[refrun]}" -v b="${rate[$sys]}" 'BEGIN { printf "%.3g", a / b }')"
      done
      echo
    } >>"$table"
    unset times rate med
  done
  echo
  cat "$table"
  echo "median wall time of $repeats runs each, the systems taking turns; ratio = refrun's rate / the peer's"
fi

[ "$quick" = 1 ] && exit 0
echo
echo "bench: counting instructions under callgrind..."

# --- Instructions per step ----------------------------------------------------
# instructions IMAGE INPUT REPORT...: $counted becomes the machine
# instructions of one refrun run, counted by callgrind; the run's protocol
# must be what the command REPORT... prints.
instructions() {
  local image=$1 input=$2
  printf '%s\n' "$input" >"$work/count"
  counted=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null \
    "$refrun" "$work/$image.img" "$work/count" "$work/protocol" "$work/count" "$work/result" 999999999 \
    2>&1 >/dev/null | sed -n 's/.*Collected : //p')
  [ -n "$counted" ] || fail "callgrind counted nothing for $image $input"
  "${@:3}" | cmp -s - "$work/protocol" ||
    fail "refrun $image $input under callgrind: wrong protocol: $(head -c 300 "$work/protocol")"
}

# per_step I0 I1 S0 S1: instructions per step between two runs.
per_step() { awk -v a="$1" -v b="$2" -v s="$3" -v t="$4" 'BEGIN { printf "%.1f", (b - a) / (t - s) }'; }

# eat.lst: 30721 steps of Eat more when eating than when dropping the text
# (30747 and 26 steps in all), the view field empty at the end either way.
eat_report() { printf '\nS:%s cc=0\n\x8F\x87:\n\x8A\x8E\x8F:\n' "$1"; }
instructions eat drop eat_report 26
eat0=$counted
instructions eat eat eat_report 30747
eat1=$counted
# nrev with 0 and 500 reversals, both counts written in three digits.
instructions nrev 000 report nrev 000
nrev0=$counted
instructions nrev 500 report nrev 500
nrev1=$counted
# fib with no rounds and with one (fib(25)), the count written in one digit.
instructions fib 0 report fib 0
fib0=$counted
instructions fib 1 report fib 1
fib1=$counted
echo
echo "instructions per step (callgrind; the difference of two runs over the difference of their steps):"
echo "  eat  (one character removed a step): $(per_step "$eat0" "$eat1" 26 30747)"
echo "  nrev (one inference a step):          $(per_step "$nrev0" "$nrev1" "$(steps nrev 000)" "$(steps nrev 500)")"
echo "  fib  (4.5 steps a call, 2.5 built-in): $(per_step "$fib0" "$fib1" "$(steps fib 0)" "$(steps fib 1)")"

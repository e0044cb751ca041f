#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test under them, with LeakSanitizer checking at every exit.
# REFRUN_RANDOM_IMAGES (default 20000 here) sets how many random images the
# random-image tests run. This build is made by GCC, the others by Clang
# (CMakeLists.txt), so that both compilers build the project with warnings
# as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
build=build-sanitize
echo "sanitize: building in $build/ under the sanitizers..."
CXX=g++ cmake -S . -B "$build" -DREFRUN_WERROR=ON -DREFRUN_SANITIZE=ON >/dev/null
cmake --build "$build" -j2

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# A leak has to fail a run here; otherwise a quiet LeakSanitizer (it cannot
# run everywhere) would pass every test unchecked.
probe=$build/leak-probe
echo "sanitize: checking that LeakSanitizer reports leaks here..."
printf '#include <cstdlib>\nvoid* volatile kept;\nint main() { kept = std::malloc(64); kept = nullptr; }\n' |
  c++ -fsanitize=address -x c++ - -o "$probe"
if "$probe" 2>"$probe.log" || ! grep -q 'LeakSanitizer: detected memory leaks' "$probe.log"; then
  echo "LeakSanitizer does not report leaks here:" >&2
  cat "$probe.log" >&2
  exit 1
fi

export REFRUN_RANDOM_IMAGES=${REFRUN_RANDOM_IMAGES:-20000}
echo "sanitize: running $(ctest --test-dir "$build" -N | sed -n 's/^Total Tests: //p') tests" \
  "($REFRUN_RANDOM_IMAGES random images)..."
ctest --test-dir "$build" --output-on-failure -j2

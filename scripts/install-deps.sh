#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when they are
# missing, with apt-get; that needs root. With the argument "fuzz" also
# libFuzzer, for scripts/fuzz.sh; with "package" also
# dpkg-shlibdeps, man and lintian, for the package check
# (scripts/check-package.sh, which scripts/test.sh and scripts/package.sh
# run); with "lintian" only lintian; with "editors" also Neovim, npm and
# unzip, for scripts/editors-test.sh.
#
#   scripts/install-deps.sh [fuzz|package|lintian|editors]
set -euo pipefail
need=()
lean=()
if [ "${1:-}" != lintian ]; then
  command -v cmake >/dev/null 2>&1 || need+=(cmake)
  command -v g++ >/dev/null 2>&1 || need+=(g++)
  # The compiler of the builds (CMakeLists.txt); GCC builds under the
  # sanitizers.
  command -v clang++ >/dev/null 2>&1 || need+=(clang)
  command -v make >/dev/null 2>&1 || need+=(make)
  [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
  # The test of refal on a (pseudo-)terminal.
  command -v python3 >/dev/null 2>&1 || need+=(python3)
  # Line editing and history for refal's interactive session (BSD
  # licence), without the packages it merely recommends.
  [ -f /usr/include/histedit.h ] || lean+=(libedit-dev)
  # JSON for refls, the language server.
  [ -f /usr/include/nlohmann/json.hpp ] || lean+=(nlohmann-json3-dev)
fi
if [ "${1:-}" = fuzz ]; then
  # libFuzzer's runtime; clang only recommends the package that has it.
  compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null ||
    need+=(libclang-rt-dev)
fi
if [ "${1:-}" = package ]; then
  command -v dpkg-shlibdeps >/dev/null 2>&1 || need+=(dpkg-dev)
  command -v man >/dev/null 2>&1 || need+=(man-db)
fi
if [ "${1:-}" = editors ]; then
  # The Neovim of the tests is Debian's (0.7); npm brings the grammar's
  # test libraries and vsce.
  command -v nvim >/dev/null 2>&1 || lean+=(neovim)
  command -v npm >/dev/null 2>&1 || lean+=(npm)
  command -v unzip >/dev/null 2>&1 || lean+=(unzip)
fi
if [ "${1:-}" = package ] || [ "${1:-}" = lintian ]; then
  command -v lintian >/dev/null 2>&1 || need+=(lintian)
fi
[ "$((${#need[@]} + ${#lean[@]}))" -gt 0 ] || exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing Debian packages: ${need[*]} ${lean[*]}" >&2
  echo "install-deps: installing them needs root; run" >&2
  echo "    sudo apt-get update && sudo apt-get install ${need[*]} ${lean[*]}" >&2
  echo "install-deps: or: sudo scripts/install-deps.sh${1:+ $1}" >&2
  exit 1
fi
# Only what is missing, without the packages they merely recommend, and
# nothing else upgraded.
echo "install-deps: installing the Debian packages ${need[*]} ${lean[*]} (apt-get, --no-install-recommends)"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends --no-upgrade "${need[@]}" "${lean[@]}"

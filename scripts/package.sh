#!/usr/bin/env bash
# Builds the Debian package of a release build in build-package/ and checks
# it with scripts/check-package.sh; the package is
# build-package/package/refrun_VERSION_ARCH.deb.
#
#   scripts/package.sh             build and check
#   scripts/package.sh --install   then install it with apt-get, read the
#                                  manual page, run an installed example and
#                                  remove the package again (as root; it
#                                  must not be installed already)
set -euo pipefail
cd "$(dirname "$0")/.."
install=false
case "${1:-}" in
  "") ;;
  --install) install=true ;;
  *) echo "usage: scripts/package.sh [--install]" >&2; exit 2 ;;
esac
fail() {
  echo "package: $*" >&2
  exit 1
}
scripts/install-deps.sh package
echo "package: building a release in build-package/..."
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DREFRUN_TESTS=OFF -DREFRUN_WERROR=ON >/dev/null
cmake --build build-package -j2 >/dev/null
echo "package: making the package and checking it..."
scripts/check-package.sh build-package
$install || exit 0
echo "package: installing it, reading refrun(1), running an example, removing it..."

deb=$(echo "$PWD"/build-package/package/refrun_*.deb)
if dpkg-query -W -f '${Status}' refrun 2>/dev/null | grep -q 'ok installed'; then
  fail "refrun is installed already; remove it first (apt-get remove refrun)"
fi
files=$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's|^\.||' | grep -v '/$')
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export DEBIAN_FRONTEND=noninteractive
apt() {
  apt-get "$@" >"$work/apt.log" 2>&1 || {
    cat "$work/apt.log" >&2
    fail "apt-get $* failed"
  }
}
apt install -y -qq "$deb"
dpkg-query -W -f '${Status}' refrun | grep -q 'ok installed' || fail "not installed"
for f in $files; do [ -e "$f" ] || fail "$f was not installed"; done
[ "$(command -v refrun)" = /usr/bin/refrun ] || fail "refrun is not /usr/bin/refrun"
[ "$(man -w refrun)" = /usr/share/man/man1/refrun.1.gz ] || fail "man finds no refrun(1)"
MANWIDTH=80 man refrun 2>/dev/null | grep -q '^SYNOPSIS' || fail "man refrun shows no page"
examples=/usr/share/doc/refrun/examples
(
  cd "$work"
  refasm $examples/hello.lst -o hello.img
  refrun hello.img /dev/null hello.protocol /dev/null hello.result 1
  iconv -f UTF-8 -t CP866 $examples/hello.expected | cmp -s - hello.protocol
) || fail "the installed refrun does not run the installed hello example to its protocol"
apt remove -y -qq refrun
! dpkg-query -W -f '${Status}' refrun 2>/dev/null | grep -q 'ok installed' || fail "refrun is still installed"
for f in $files; do [ ! -e "$f" ] || fail "$f is left after removing the package"; done
[ ! -e /usr/share/doc/refrun ] || fail "/usr/share/doc/refrun is left after removing the package"
echo "package installs, shows refrun(1), runs an installed example and removes cleanly"

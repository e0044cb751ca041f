#!/usr/bin/env bash
# Makes the Debian package of a configured and built tree with CPack and
# checks it without installing it:
# - it holds exactly the six programs, their manual pages (compressed),
#   the documentation, the copyright file, the changelog (compressed), the
#   examples and the library's source, the programs executable;
# - its control data names the package, a maintainer, this machine's
#   architecture and the C and C++ runtime libraries, and the changelog
#   is of the package's version;
# - the programs taken out of it assemble or compile every example it
#   holds, and run it to the exact protocol it holds, a source through
#   refal too;
# - the line of the library an explanation names is the line of the
#   library's installed file that holds the function;
# - the manual pages format without warnings (when man is there);
# - lintian finds no errors in it (installed when missing, as root).
#
#   scripts/check-package.sh BUILD      the package goes to BUILD/package/
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: scripts/check-package.sh BUILD}" && pwd)
fail() {
  echo "check-package: $*" >&2
  exit 1
}

out=$build/package
rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out") >"$build/cpack.log" 2>&1 || {
  cat "$build/cpack.log" >&2
  fail "cpack failed"
}
shopt -s nullglob
debs=("$out"/refrun_*.deb)
[ "${#debs[@]}" -eq 1 ] || fail "expected one package in $out, found ${#debs[@]}"
deb=${debs[0]}

# The file list.
doc=usr/share/doc/refrun
library=usr/share/refrun/library
expected=$(
  printf '%s\n' usr/bin/refal usr/bin/refasm usr/bin/refcomp usr/bin/refdis usr/bin/refrun usr/bin/refls \
    usr/share/man/man1/refal.1.gz usr/share/man/man1/refasm.1.gz usr/share/man/man1/refcomp.1.gz \
    usr/share/man/man1/refdis.1.gz usr/share/man/man1/refrun.1.gz usr/share/man/man1/refls.1.gz \
    $doc/README.md $doc/behaviour.md $doc/compiler.md $doc/guide.md \
    $doc/library.md $doc/listing.md $doc/performance.md $doc/running.md $doc/editors.md $doc/copyright $doc/changelog.gz
  (cd "$root/editors/vim" && for f in */*.vim; do echo "usr/share/refrun/vim/$f"; done)
  for f in "$root"/compiler/library/*.ref; do echo "$library/$(basename "$f")"; done
  cd "$root/examples"
  for f in *.lst *.ref *.expected *.input *.input2 */*.ref */*.expected */*.input; do echo "$doc/examples/$f"; done
)
listing=$(dpkg-deb -c "$deb")
actual=$(awk '{print $6}' <<<"$listing" | sed 's|^\./||' | grep -v '/$')
if ! diff <(sort <<<"$expected") <(sort <<<"$actual") >&2; then
  fail "the file list of $(basename "$deb") differs (< expected, > in the package)"
fi
for program in refrun refcomp refasm refdis refal refls; do
  grep -q "^-rwxr-xr-x root/root .* ./usr/bin/$program\$" <<<"$listing" || fail "usr/bin/$program is not an executable of root"
done

# The control data.
[ "$(dpkg-deb -f "$deb" Package)" = refrun ] || fail "package name"
maintainer=$(dpkg-deb -f "$deb" Maintainer)
[[ "$maintainer" =~ ^[^\<]+\ \<[^@\>]+@[^@\>]+\>$ ]] || fail "Maintainer ($maintainer) is no name and address"
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 libstdc++6; do
  grep -q "$lib" <<<"$depends" || fail "Depends ($depends) lacks $lib"
done

# The programs and examples taken out of the package.
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
dpkg-deb -x "$deb" "$tree"
work=$tree/work
mkdir "$work"
examples=0
# A program in several files is its folder's main.ref.
for lst in "$tree/$doc/examples"/*.lst "$tree/$doc/examples"/*.ref "$tree/$doc/examples"/*/main.ref; do
  name=${lst%.*}
  if [ "${lst##*.}" = lst ]; then
    "$tree/usr/bin/refasm" "$lst" -o "$work/x.img" || fail "refasm $(basename "$lst")"
    directive=';!'
  else
    "$tree/usr/bin/refcomp" "$lst" -o "$work/x.img" || fail "refcomp $(basename "$lst")"
    directive='//!'
  fi
  input=$name.input
  [ -f "$input" ] || input=/dev/null
  input2=$name.input2
  [ -f "$input2" ] || input2=/dev/null
  args=("$work/x.img" "$input" "$work/x.protocol" "$input2" "$work/x.result")
  trace=$(sed -n "s|^$directive trace \\([0-9-]*\\).*|\\1|p" "$lst" | head -n 1)
  [ -z "$trace" ] || args+=("$trace")
  "$tree/usr/bin/refrun" "${args[@]}" 2>/dev/null || fail "refrun $(basename "$lst") exited with $?"
  # The .expected files are UTF-8; the protocol has code page 866 labels.
  iconv -f UTF-8 -t CP866 "$name.expected" | cmp -s - "$work/x.protocol" ||
    fail "$(basename "$lst"): the protocol differs from $(basename "$name.expected")"
  # refal runs a source at once to the same protocol (code page 866 asked
  # for: the .expected file is compared in it).
  if [ "${lst##*.}" = ref ]; then
    "$tree/usr/bin/refal" --encoding=cp866 ${trace:+--trace="$trace"} "$lst" "$input" "$input2" >"$work/x.refal" \
      2>/dev/null || fail "refal $(basename "$lst") exited with $?"
    iconv -f UTF-8 -t CP866 "$name.expected" | cmp -s - "$work/x.refal" ||
      fail "$(basename "$lst"): refal's protocol differs from $(basename "$name.expected")"
  fi
  "$tree/usr/bin/refdis" "$work/x.img" >"$work/x.lst" && "$tree/usr/bin/refasm" "$work/x.lst" -o "$work/y.img" &&
    cmp -s "$work/x.img" "$work/y.img" || fail "$(basename "$lst"): refdis and refasm do not give the image back"
  examples=$((examples + 1))
done
[ "$examples" -gt 0 ] || fail "no examples in the package"

# A failure inside the library: the explanation names the helper's line in
# the library's file, which the package holds.
printf '%s\n' '$ENTRY Go { = <Number '"'"'1x'"'"'>; }' >"$work/lib.ref"
"$tree/usr/bin/refcomp" "$work/lib.ref" -o "$work/lib.img" || fail "refcomp lib.ref"
explained=$("$tree/usr/bin/refrun" --explain "$work/lib.img" 2>&1 >/dev/null)
place=$(sed -n 's|.*no sentence of Number-digits (<library>/\([a-z]*\.ref\):\([0-9]*\)).*|\1 \2|p' <<<"$explained")
[ -n "$place" ] || fail "the explanation names no line of the library: $explained"
read -r file line <<<"$place"
sed -n "${line}p" "$tree/$library/$file" | grep -q '^Number-digits ' ||
  fail "line $line of $library/$file is not where Number-digits is defined"

# The changelog: of this version, the latest entry first.
version=$(dpkg-deb -f "$deb" Version)
head -n 1 < <(gzip -dc "$tree/$doc/changelog.gz") | grep -q "^refrun ($version) " ||
  fail "the changelog does not begin with version $version"

# refls, the language server, answers as a program of the package.
"$tree/usr/bin/refls" --version | grep -q "^refls " || fail "refls --version"

# The manual pages.
if command -v man >/dev/null 2>&1; then
  for page in "$tree"/usr/share/man/man1/*.1.gz; do
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "$(basename "$page"): $warnings"
  done
fi

# Debian's own checks of a package.
command -v lintian >/dev/null 2>&1 || "$root/scripts/install-deps.sh" lintian >&2
echo "check-package: lintian $(basename "$deb")"
# lintian warns on standard error when it runs as root; that is no finding.
if ! lintian --fail-on error "$deb" >"$build/lintian.log" 2>&1; then
  grep -v 'running with root privileges' "$build/lintian.log" >&2
  fail "lintian found errors in $(basename "$deb")"
fi
grep -v 'running with root privileges' "$build/lintian.log" || true

echo "package ok: $(basename "$deb"), $(wc -l <<<"$actual") files, $examples examples run, lintian clean"

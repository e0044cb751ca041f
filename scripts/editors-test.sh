#!/usr/bin/env bash
# The editor support tested with real clients:
# - Neovim (Debian's, 0.7) run headless with tests/editors/nvim_lsp.lua: it
#   starts refls, receives the diagnostic of a typo, applies the quick fix,
#   goes to a definition, formats and renames; and it colours the file with
#   the Vim files of editors/vim;
# - the TextMate grammar on every example through vscode-textmate and
#   vscode-oniguruma (editors/vscode/test/grammar-test.js);
# - the VS Code extension packaged into a .vsix (scripts/package-vscode.sh).
# Installs Neovim and npm's packages (pinned by the lock file) when missing.
#
#   scripts/editors-test.sh [BUILD]     (default: build/, where refls is built if it is not there)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
cd "$root"
scripts/install-deps.sh editors
if [ ! -x "$build/refls" ]; then
  echo "editors-test: building refls in $build/..."
  cmake -S . -B "$build" -DREFRUN_WERROR=ON >/dev/null
  cmake --build "$build" -j2 --target refls >/dev/null
fi
build=$(cd "$build" && pwd)
scripts/npm-packages.sh

status=0
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

echo "editors-test: Neovim $(nvim --version | head -1 | sed 's/^NVIM //') with refls"
if ! REFLS=$build/refls WORK=$work EXAMPLE=$root/examples/reverse.ref VIMFILES=$root/editors/vim timeout 300 \
    nvim --headless --clean -c 'luafile tests/editors/nvim_lsp.lua' </dev/null >"$work/nvim.log" 2>&1; then
  status=1
fi
cat "$work/nvim.log"
grep -q '^[0-9]* passed, 0 failed$' "$work/nvim.log" || status=1

echo "editors-test: the TextMate grammar on the examples"
(cd editors/vscode && node test/grammar-test.js "$root/examples") || status=1

echo "editors-test: the VS Code extension"
if vsix=$(scripts/package-vscode.sh "$build"); then
  unzip -Z1 "$vsix" >"$work/vsix.list"
  for member in extension/package.json extension/extension.js extension/syntaxes/refal.tmLanguage.json \
      extension/language-configuration.json extension/node_modules/vscode-languageclient/package.json; do
    grep -qx "$member" "$work/vsix.list" || { echo "FAIL: $member is not in $vsix"; status=1; }
  done
  if [ "$status" -eq 0 ]; then
    echo "extension: $vsix"
    echo "1 passed, 0 failed"
  fi
else
  status=1
fi
exit "$status"

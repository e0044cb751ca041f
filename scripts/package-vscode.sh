#!/usr/bin/env bash
# Packages the VS Code extension (editors/vscode/) into a .vsix with
# @vscode/vsce: the npm packages come from the pinned versions of
# editors/vscode/package-lock.json (npm ci, from npm's cache when they are
# there), and the packaging itself needs no network.
#
#   scripts/package-vscode.sh [OUT_DIR]     (default: build/); prints the .vsix's path
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(mkdir -p "${1:-$root/build}" && cd "${1:-$root/build}" && pwd)
scripts_dir=$root/scripts
"$scripts_dir/install-deps.sh" editors
cd "$root/editors/vscode"
"$scripts_dir/npm-packages.sh"
version=$(node -p 'require("./package.json").version')
vsix=$out/refrun-refal-$version.vsix
npx --no-install vsce package --out "$vsix" >"$out/vsce.log" 2>&1 || {
  cat "$out/vsce.log" >&2
  echo "package-vscode: vsce failed" >&2
  exit 1
}
echo "$vsix"

#!/usr/bin/env bash
# Installs the npm packages of editors/vscode/ exactly as its
# package-lock.json pins them (npm ci), unless node_modules already holds
# them: no install scripts, no optional native packages (keytar, which vsce
# does not need to package).
set -euo pipefail
cd "$(dirname "$0")/../editors/vscode"
stamp=node_modules/.package-lock.json
if [ -f "$stamp" ] && [ "$stamp" -nt package-lock.json ] && [ -d node_modules/@vscode/vsce ] &&
    [ -d node_modules/vscode-textmate ] && [ -d node_modules/vscode-oniguruma ] && [ -d node_modules/vscode-languageclient ]; then
  exit 0
fi
echo "npm-packages: installing the pinned packages of editors/vscode (npm ci)"
npm ci --ignore-scripts --omit=optional --no-audit --no-fund --prefer-offline >/dev/null

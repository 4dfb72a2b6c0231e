#!/usr/bin/env bash
# Packs the extension into editors/vscode/vorlane-tags.vsix with the VS Code
# extension packer from npm. Install the result with
#   code --install-extension editors/vscode/vorlane-tags.vsix
set -euo pipefail
cd "$(dirname "$0")"
node ../generate.mjs --check
npx --yes @vscode/vsce@3.9.2 package --skip-license --allow-missing-repository --out vorlane-tags.vsix

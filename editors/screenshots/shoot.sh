#!/usr/bin/env bash
# Makes vim.png and vscode.png: the fixture pages as Vim highlights them
# (:TOhtml) and as VS Code's grammar tokenizes them (render-tokens.mjs),
# each taken by headless Chromium. Needs vim, node and Debian's chromium
# package (and pngquant, if there, to shrink them); not run by CI.
set -euo pipefail
cd "$(dirname "$0")"
here=$(pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd ../vscode/test && { npm ls --depth=0 >/dev/null 2>&1 || npm ci --no-audit --no-fund --loglevel=error; })
VORLANE_OUT="$work/vim.html" vim -es -u NONE -N -i NONE -S vim-page.vim >/dev/null </dev/null
node render-tokens.mjs "$work/vscode.html"

sandbox=()
[ "$(id -u)" = 0 ] && sandbox=(--no-sandbox)
for name in vim vscode; do
  mkdir "$work/profile-$name"
  chromium --headless --disable-gpu "${sandbox[@]}" --no-first-run --disable-background-networking \
    --disable-component-update --disable-sync --hide-scrollbars --user-data-dir="$work/profile-$name" \
    --screenshot="$here/$name.png" --window-size=900,880 "file://$work/$name.html" 2>/dev/null
  # Fewer colours, a third of the size (Debian's pngquant, where it is there).
  if command -v pngquant >/dev/null; then
    pngquant --quality=80-95 --speed 1 --force --output "$here/$name.png" "$here/$name.png"
  fi
done
ls -l "$here"/*.png

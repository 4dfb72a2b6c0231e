#!/usr/bin/env bash
# The editor grammar tests: the VS Code grammar, injected into VS Code's HTML
# grammar and run by vscode-textmate (the test also checks that both generated
# grammars match language.json), then the Vim syntax in headless Vim. Both read
# the fixture pages and expectations of test/.
set -euo pipefail
cd "$(dirname "$0")"

# The test's npm packages, pinned by its package-lock.json, installed on first use.
(
  cd vscode/test
  npm ls --depth=0 >/dev/null 2>&1 || npm ci --no-audit --no-fund --loglevel=error
  node --test grammar.test.mjs
)

timeout 300 vim -es -u NONE -N -i NONE -S vim/test/run.vim </dev/null

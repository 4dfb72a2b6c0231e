#!/usr/bin/env bash
# The README's first set-up command, run in a fresh copy of the source tree
# with GoogleTest hidden from CMake: it must build the program (with a note
# that the tests are left out) and every page of the example site, and say
# where the pages are.
#
#   setup_test.sh SOURCE_DIR
set -euo pipefail

source_dir=$1
source "$(dirname "$0")/lib.sh"

# The tracked and new files of the tree, without anything built; a plain copy
# where git cannot list them.
tree=$work/tree
mkdir "$tree"
if files=$(git -C "$source_dir" ls-files -z --cached --others --exclude-standard 2>/dev/null | tr '\0' '\n') &&
  [ -n "$files" ]; then
  (cd "$source_dir" && printf '%s\n' "$files" | while IFS= read -r f; do [ ! -e "$f" ] || printf '%s\0' "$f"; done |
    tar --null -T - -cf -) | tar -xf - -C "$tree"
else
  tar -C "$source_dir" --exclude=./build --exclude=./examples/site/public --exclude=./examples/site/build \
    --exclude='.ninja_*' -cf - . | tar -xf - -C "$tree"
fi

# The first sh block after "## Set-up" is the command.
command=$(awk '/^## Set-up/ { on = 1 } on && /^```sh/ { getline; print; exit }' "$tree/README.md")
case $command in
"cmake --preset release "*) ;;
*) fail "the README's first command does not begin with 'cmake --preset release': $command" ;;
esac
command="cmake --preset release -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON ${command#cmake --preset release }"

(cd "$tree" && bash -c "$command") >"$work/log" 2>&1 || fail "the command failed: $command"$'\n'"$(cat "$work/log")"
grep -q 'GoogleTest not found' "$work/log" || fail "no note that the tests are left out"$'\n'"$(cat "$work/log")"
[ -x "$tree/build/release/vorlane" ] || fail "no program built"
for page in index about news code draft; do
  [ -s "$tree/examples/site/public/$page.html" ] || fail "no page $page.html"
  grep -qx "$tree/examples/site/public/$page.html" "$work/log" || fail "the command does not show where $page.html is"
done
echo "setup: passed"

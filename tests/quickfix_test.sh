#!/usr/bin/env bash
# An editor finds the place of a failed run. A few pages, broken in the usual
# ways, are built one after the other into one log, standard output and
# standard error together as a terminal or a make log shows them; vim reads
# the log into its quickfix list with its default 'errorformat'. Each failed
# page must give exactly one entry, at the file, line and column of its
# failure; the messages on standard output, a page without error and a wrong
# command line give none.
#
#   quickfix_test.sh VORLANE
set -euo pipefail

vorlane=$1

source "$(dirname "$0")/lib.sh"
command -v vim >/dev/null || {
  echo "vim is not installed: skipped"
  exit 77
}

cd "$work"
mkdir parts public
printf '<p>ok</p>\n' >good.htm
# error 12, at the tag's '<' on line 3
printf '<p>\n<h1>x</h1>\n    <#define TITLE>\n' >wrong-params.htm
# error 15 two files down: the place is where the failure is, not the page
printf '<#import "parts/head.htm">\n<p>\n' >nested.htm
printf '<head>\n<#import "parts/nav.htm">\n</head>\n' >parts/head.htm
printf '<nav>\n  <a><#value HOME></a>\n</nav>\n' >parts/nav.htm
# error 17: the innermost block still open, not the one that was closed
printf '<#ifdef DRAFT>\n<p><#ifdef X>x<#endif>\n<#ifndef Y>\n' >open-block.htm
# error 21: the line where the unfinished tag began
printf '<p>\n  <#define X "a\nb\n' >unfinished.htm

for page in good wrong-params nested open-block unfinished; do
  "$vorlane" $page.htm public/$page.html || true
done >build.log 2>&1
"$vorlane" only-one-name.htm >>build.log 2>&1 || true

vim -es -u NONE -N -c 'cgetfile build.log' \
  -c 'call writefile(map(filter(getqflist(), "v:val.valid"), {_, e -> printf("%s|%d|%d|%s", bufname(e.bufnr), e.lnum, e.col, e.text)}), "entries.txt")' \
  -c 'qa!' </dev/null || fail "vim could not read the log"

expected='wrong-params.htm|3|5| error 12: wrong parameters in <#define TITLE>
parts/nav.htm|2|6| error 15: variable "HOME" is not defined
open-block.htm|3|1| error 17: this <#ifndef Y> is never closed
unfinished.htm|2|3| error 21: "unfinished.htm" ends inside the tag <#define X "a b'
got=$(cat entries.txt)
echo "quickfix entries that vim found in the log of $(grep -c '' build.log) lines:"
echo "$got"
[ "$got" = "$expected" ] || fail "expected the entries"$'\n'"$expected"$'\n'"log:"$'\n'"$(cat build.log)"

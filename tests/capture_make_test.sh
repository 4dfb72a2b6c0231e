#!/usr/bin/env bash
# Thirty pages built at once by make -j30, each running a program with
# "capture" that writes in two pieces with a pause between, while the others
# write theirs: every page must hold exactly its own program's text.
#
#   capture_make_test.sh VORLANE
set -euo pipefail

vorlane=$(realpath "$1")
source "$(dirname "$0")/lib.sh"
site=$work/site
mkdir -p "$site"

pages=30
for i in $(seq 1 $pages); do
  printf '<p>[<#capture "sh" (-c "sleep 0.%s; printf %%s, page-%s; sleep 0.5; printf %%s line-two-of-%s")>]</p>\n' \
    $((i % 3)) "$i" "$i" >"$site/page$i.htm"
done
cat >"$site/Makefile" <<MAKE
PAGES := \$(patsubst %.htm,public/%.html,\$(wildcard *.htm))
all: \$(PAGES)
public/%.html: %.htm | public
	$vorlane \$< \$@
public:
	mkdir -p \$@
MAKE

start=$(date +%s%N)
make -C "$site" -j$pages >"$work/make.log" 2>&1 || fail "make failed: $(cat "$work/make.log")"
elapsed_ms=$((($(date +%s%N) - start) / 1000000))

for i in $(seq 1 $pages); do
  want="<p>[page-$i,line-two-of-$i]</p>"
  got=$(cat "$site/public/page$i.html" 2>/dev/null || echo "(no page)")
  [ "$got" = "$want" ] || fail "page $i holds [$got], not [$want]"
done
# One after another the pages take at least 15 s (half a second each).
[ "$elapsed_ms" -lt 10000 ] || fail "the $pages pages took $elapsed_ms ms: they did not run at once"
echo "capture: $pages pages by make -j$pages in $elapsed_ms ms, each with its own program's text"

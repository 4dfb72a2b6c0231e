#!/usr/bin/env bash
# Thirty pages built at once by make -j30, each running a program with
# "capture" that writes in two pieces with a pause between, while the others
# write theirs: every page must hold exactly its own program's text. Then the
# rebuilds: a page is built again when a file its program reads changes, as
# its make rule lists that file, and a page with a phony prerequisite every
# time.
#
#   capture_make_test.sh VORLANE
set -euo pipefail

vorlane=$(realpath "$1")
source "$(dirname "$0")/lib.sh"
site=$work/site
runs=$work/runs
mkdir -p "$site"

# The program through a wrapper that logs the page of every run.
cat >"$work/vorlane" <<EOF
#!/bin/sh
printf '%s\n' "\$1" >>"$runs"
exec "$vorlane" "\$@"
EOF
chmod +x "$work/vorlane"

pages=30
rules=
for i in $(seq 1 $pages); do
  printf '<p>[<#capture "sh" (-c "sleep 0.%s; printf page-%s,; sleep 0.5; cat word%s.txt")>]</p>\n' \
    $((i % 3)) "$i" "$i" >"$site/page$i.htm"
  printf 'line-two-of-%s' "$i" >"$site/word$i.txt"
  rules+="public/page$i.html: word$i.txt"$'\n'
done
cat >"$site/Makefile" <<MAKE
PAGES := \$(patsubst %.htm,public/%.html,\$(wildcard *.htm))
all: \$(PAGES)
public/%.html: %.htm | public
	$work/vorlane \$< \$@
public:
	mkdir -p \$@
# The files the pages' programs read.
$rules
# The last page is built every time.
public/page$pages.html: FORCE
FORCE:
.PHONY: all FORCE
MAKE

build() {
  : >"$runs"
  make -C "$site" -j$pages >"$work/make.log" 2>&1 || fail "make failed: $(cat "$work/make.log")"
}

start=$(date +%s%N)
build
elapsed_ms=$((($(date +%s%N) - start) / 1000000))
for i in $(seq 1 $pages); do
  want="<p>[page-$i,line-two-of-$i]</p>"
  got=$(cat "$site/public/page$i.html" 2>/dev/null || echo "(no page)")
  [ "$got" = "$want" ] || fail "page $i holds [$got], not [$want]"
done
# One after another the pages take at least 15 s (half a second each).
[ "$elapsed_ms" -lt 10000 ] || fail "the $pages pages took $elapsed_ms ms: they did not run at once"
[ "$(sort -u "$runs" | wc -l)" -eq $pages ] || fail "not every page was built once: $(cat "$runs")"
echo "capture: $pages pages by make -j$pages in $elapsed_ms ms, each with its own program's text"

# Every source an hour old, every page half an hour, so that a file written
# now is newer than every page whatever the time resolution.
t0=$(($(date +%s) - 3600))
find "$site" -maxdepth 1 -type f -exec touch -d "@$t0" {} +
find "$site/public" -type f -exec touch -d "@$((t0 + 1800))" {} +

printf 'changed' >"$site/word7.txt"
build
[ "$(sort "$runs" | tr '\n' ' ')" = "page$pages.htm page7.htm " ] ||
  fail "after changing word7.txt the runs were [$(tr '\n' ' ' <"$runs")], not page7 and page$pages"
[ "$(cat "$site/public/page7.html")" = "<p>[page-7,changed]</p>" ] ||
  fail "page 7 holds [$(cat "$site/public/page7.html")]"
echo "capture: a changed input of a program rebuilt its page, and the phony prerequisite its page"

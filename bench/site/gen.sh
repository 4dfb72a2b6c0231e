#!/usr/bin/env bash
# Writes a site of PAGES pages (default 2000) into DIR: every page imports the
# shared header, navigation and footer and one of 50 partials, and has a few
# KB of text of its own. The make file beside this script builds it.
#
#   gen.sh DIR [PAGES]
set -euo pipefail
dir=$1
pages=${2:-2000}
partials=50
here=$(cd "$(dirname "$0")" && pwd)

mkdir -p "$dir/pages" "$dir/parts" "$dir/partials"
cp "$here/Makefile" "$dir/Makefile"

text="<p>Lorem ipsum dolor sit amet,   consectetur adipiscing elit, sed do eiusmod
  tempor incididunt ut labore et dolore magna aliqua.  Ut enim ad minim veniam,
  quis nostrud exercitation ullamco laboris nisi ut aliquip ex ea commodo.</p>"

cat >"$dir/parts/head.htm" <<HEAD
<!DOCTYPE html>
<html lang="en">
<head>
  <meta charset="utf-8">
  <title><#value TITLE> - a generated site</title>
  <style>
    body  { font-family: sans-serif;  max-width: 40em; }
    .card { border: 1px solid #ccc;   padding: 0 1em; }
  </style>
  <script>
    function  show(id) { document.getElementById(id).hidden  =  false; }
  </script>
</head>
<body>
<#ifdef DRAFT><p class="draft">Draft</p><#endif>
<#import "parts/nav.htm">
<main>
HEAD

{
  echo '<nav><ul>'
  for i in $(seq 1 20); do
    printf '  <li><a href="p%04d.html">Section %d</a></li>\n' "$i" "$i"
  done
  echo '</ul></nav>'
} >"$dir/parts/nav.htm"

cat >"$dir/parts/foot.htm" <<FOOT
</main>
<footer>
  <p>Page <#value PAGE> of a generated site.</p>
  <!-- the footer is the same on every page -->
</footer>
</body>
</html>
FOOT

for i in $(seq 1 "$partials"); do
  {
    printf '<#define PART "%d">\n<div class="card">\n  <h2>Topic <#value PART></h2>\n' "$i"
    for _ in 1 2 3 4 5; do printf '%s\n' "$text"; done
    echo '</div>'
  } >"$dir/partials/part$(printf %02d "$i").htm"
done

body=$(for _ in $(seq 1 12); do printf '%s\n' "$text"; done)
for i in $(seq 1 "$pages"); do
  printf '<#define TITLE "Page %d"><#define PAGE "%d">\n<#import "parts/head.htm">\n<h1>Page %d</h1>\n%s\n<#import "partials/part%02d.htm">\n<pre>\n  page  %d\n</pre>\n<#import "parts/foot.htm">\n' \
    "$i" "$i" "$i" "$body" $(((i - 1) % partials + 1)) "$i"
done | awk -v dir="$dir/pages" '
  /^<#define TITLE/ { if (out) close(out); out = sprintf("%s/p%04d.htm", dir, ++n) }
  { print > out }'

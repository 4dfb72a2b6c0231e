#!/usr/bin/env bash
# The example site built by make or ninja, a site built by the make rule of
# docs/manual.md as it stands there, and dependency files with unusual names
# read back by the build tools.
#
#   site_test.sh make|ninja|recipe|names|sandbox VORLANE SOURCE_DIR
#
# A copy of examples/site is built in a temporary folder. The program is run
# through a wrapper that logs the output name of every run, so the log of a
# build is exactly the list of pages it rebuilt.
set -euo pipefail

mode=$1
vorlane=$2
source_dir=$3

source "$(dirname "$0")/lib.sh"
site=$work/site
runs=$work/runs

cat >"$work/vorlane" <<EOF
#!/bin/sh
printf '%s\n' "\$2" >>"$runs"
exec "$vorlane" "\$@"
EOF
chmod +x "$work/vorlane"
# The same wrapper as the program the manual's rule names.
mkdir "$work/bin"
ln -s "$work/vorlane" "$work/bin/vorlane"

# Runs the build tool in $site with the wrapper; the tool's exit status.
build() {
  : >"$runs"
  case $mode in
  make) make -C "$site" -j4 VORLANE="$work/vorlane" >"$work/tool.log" 2>&1 ;;
  recipe) PATH="$work/bin:$PATH" make -C "$site" -j4 >"$work/tool.log" 2>&1 ;;
  *) ninja -C "$site" >"$work/tool.log" 2>&1 ;;
  esac
}

# Times are set, not waited for: every source at T0, every built file at T1,
# so a file touched now is newer than every output, whatever the time
# resolution of the file system.
t0=$(($(date +%s) - 7200))
t1=$((t0 + 3600))
settle() {
  find "$site" -type f -exec touch -d "@$t0" {} +
  for d in "$site/public" "$site/build"; do
    [ ! -d "$d" ] || find "$d" -type f -exec touch -d "@$t1" {} +
  done
}

# Checks that the last build ran exactly the pages named (in any order).
expect_runs() {
  local what=$1
  shift
  local want got
  want=$(printf '%s\n' "$@" | sed '/^$/d' | sort)
  got=$(sort "$runs")
  [ "$want" = "$got" ] || fail "$what: expected runs [$(echo $want)], got [$(echo $got)]"$'\n'"$(cat "$work/tool.log")"
}

posts="public/blog/basil.html public/blog/thyme.html"
all_pages="public/about.html public/code.html public/draft.html public/index.html public/news.html $posts"

site_test() {
  cp -R "$source_dir/examples/site" "$site"
  rm -rf "$site/public" "$site/build" "$site/.ninja_log" "$site/.ninja_deps"
  [ "$mode" = make ] || sed -i "s|^vorlane = .*|vorlane = $work/vorlane|" "$site/build.ninja"

  build || fail "the first build failed: $(cat "$work/tool.log")"
  expect_runs "build from clean" $all_pages
  for page in $all_pages; do
    tidy -errors -quiet "$site/$page" >"$work/tidy.log" 2>&1 || fail "$page is not valid HTML: $(cat "$work/tidy.log")"
    [ ! -s "$work/tidy.log" ] || fail "tidy reports on $page: $(cat "$work/tidy.log")"
  done
  grep -q 'class="draft"' "$site/public/draft.html" || fail "the draft page has no draft banner"
  ! grep -q 'class="draft"' "$site/public/about.html" || fail "the about page has the draft banner"
  grep -q '<b>About</b>' "$site/public/about.html" || fail "the about page does not mark itself in the navigation"
  grep -q '<a href="../index.html">' "$site/public/blog/basil.html" || fail "a post does not link back to the site's folder"
  grep -q '<a href="index.html">' "$site/public/about.html" || fail "the about page links elsewhere than its own folder"
  if [ "$mode" = make ]; then
    # Every page has its rule where the Makefile reads it, in subfolders too.
    for page in $all_pages; do
      page=${page#public/}
      [ -s "$site/build/deps/${page%.html}.d" ] || fail "no dependency file for $page"
    done
  fi

  # The same sources give the same bytes.
  cp -R "$site/public" "$work/first"
  rm -rf "$site/public" "$site/build" "$site/.ninja_log" "$site/.ninja_deps"
  build || fail "the second build from clean failed: $(cat "$work/tool.log")"
  diff -r "$work/first" "$site/public" >/dev/null || fail "a second build from clean gives other bytes"
  settle

  build || fail "a build with nothing changed failed"
  expect_runs "nothing changed"

  # Each file touched, and the pages that must be built again.
  while read -r file pages; do
    touch "$site/$file"
    build || fail "the build after touching $file failed: $(cat "$work/tool.log")"
    expect_runs "after touching $file" $pages
    settle
    build || fail "the build after rebuilding for $file failed"
    expect_runs "nothing changed after rebuilding for $file"
  done <<EOF
parts/head.htm $all_pages
about.htm public/about.html
parts/card.htm public/index.html public/news.html
parts/post.htm $posts
blog/basil.htm public/blog/basil.html
parts/nav.htm $all_pages
samples/greet.py public/code.html
data/version.txt $all_pages
style.css $all_pages
EOF

  # A page added two folders down is built, and rebuilt with the parts it
  # imports: make finds it by itself, ninja once it has its line. A page in
  # a folder of parts or data is no page, and is not built.
  mkdir -p "$site/blog/2027"
  sed 's/"blog\/thyme"/"blog\/2027\/sage"/; s/"\.\.\/"/"..\/..\/"/' "$site/blog/thyme.htm" >"$site/blog/2027/sage.htm"
  cp "$site/about.htm" "$site/parts/page.htm"
  cp "$site/about.htm" "$site/data/page.htm"
  cp "$site/about.htm" "$site/samples/page.htm"
  [ "$mode" = make ] || echo 'build public/blog/2027/sage.html: page blog/2027/sage.htm' >>"$site/build.ninja"
  build || fail "the build after adding a page failed: $(cat "$work/tool.log")"
  expect_runs "after adding a page" public/blog/2027/sage.html
  grep -q '<a href="../../news.html">' "$site/public/blog/2027/sage.html" || fail "the added page has other links"
  settle
  build || fail "the build after the added page failed"
  expect_runs "nothing changed after adding a page"
  touch "$site/parts/post.htm"
  build || fail "the build after touching parts/post.htm again failed"
  expect_runs "after touching parts/post.htm with the added page" $posts public/blog/2027/sage.html
  settle

  # A page whose translation fails is built again next time; under make it
  # leaves no page behind, and under either tool no dependency file.
  cp "$site/about.htm" "$work/about.htm"
  echo '<#error "broken">' >>"$site/about.htm"
  ! build || fail "a build with a broken page succeeded"
  expect_runs "the broken page" public/about.html
  if [ "$mode" = make ]; then
    [ ! -e "$site/public/about.html" ] || fail "the broken page left public/about.html behind"
    [ ! -e "$site/build/deps/about.d" ] || fail "the broken page left its dependency file behind"
  else
    [ ! -e "$site/public/about.html.d" ] || fail "the broken page left its dependency file behind"
  fi
  ! build || fail "the broken page was taken for up to date"
  expect_runs "the broken page again" public/about.html
  cp "$work/about.htm" "$site/about.htm"
  build || fail "the build after mending the page failed"
  expect_runs "the mended page" public/about.html
  settle

  # A partial that is renamed: the pages that named it are built again, and
  # the old name, still listed in their dependencies, stops nothing.
  mv "$site/parts/card.htm" "$site/parts/box.htm"
  sed -i 's|parts/card.htm|parts/box.htm|' "$site/index.htm" "$site/news.htm"
  build || fail "the build after renaming a partial failed: $(cat "$work/tool.log")"
  expect_runs "after renaming a partial" public/index.html public/news.html
  settle
  build || fail "the build after the rename failed"
  expect_runs "nothing changed after the rename"
}

# The make rule of docs/manual.md (its make block under "Dependency files"),
# taken from there as it is printed, builds a site with pages in subfolders
# and rebuilds exactly the pages that use a part that changed. That the
# example site's Makefile holds the same lines, and the manual page the same
# rule, is checked by manual_test.py.
recipe_test() {
  mkdir -p "$site"
  awk '/^## Dependency files/ { on = 1; next } on && /^## / { exit }
    on && /^```make$/ { block = 1; next } block && /^```$/ { exit } block { print }' \
    "$source_dir/docs/manual.md" >"$site/Makefile"
  [ -s "$site/Makefile" ] || fail "docs/manual.md shows no make rule under Dependency files"
  cd "$site"
  mkdir -p parts data blog/2027
  printf '<h1><#value T></h1>' >parts/head.htm
  printf '<p>post</p>' >parts/post.htm
  printf '<#import "parts/post.htm">' >data/snippet.htm
  printf '<#define T "Home"><#import "parts/head.htm">home' >index.htm
  printf '<#define T "%s"><#import "parts/head.htm"><#import "parts/post.htm">%s' A a >blog/a.htm
  printf '<#define T "%s"><#import "parts/head.htm"><#import "parts/post.htm">%s' B b >blog/b.htm
  printf '<#import "data/snippet.htm">c' >blog/2027/c.htm
  local pages="public/index.html public/blog/a.html public/blog/b.html public/blog/2027/c.html"
  build || fail "the build from clean failed: $(cat "$work/tool.log")"
  expect_runs "build from clean" $pages
  [ "$(cat public/blog/a.html)" = '<h1>A</h1><p>post</p>a' ] || fail "blog/a.html holds $(cat public/blog/a.html)"
  [ "$(cat public/blog/2027/c.html)" = '<p>post</p>c' ] || fail "blog/2027/c.html holds $(cat public/blog/2027/c.html)"
  settle
  build || fail "the build with nothing changed failed: $(cat "$work/tool.log")"
  expect_runs "nothing changed"
  while read -r file want; do
    touch "$file"
    build || fail "the build after touching $file failed: $(cat "$work/tool.log")"
    expect_runs "after touching $file" $want
    settle
    build || fail "the build after rebuilding for $file failed"
    expect_runs "nothing changed after rebuilding for $file"
  done <<EOF
parts/post.htm public/blog/a.html public/blog/b.html public/blog/2027/c.html
parts/head.htm public/index.html public/blog/a.html public/blog/b.html
data/snippet.htm public/blog/2027/c.html
blog/b.htm public/blog/b.html
EOF
  # A page added two folders down is found and built, alone.
  printf '<#import "parts/post.htm">d' >blog/2027/d.htm
  build || fail "the build after adding a page failed: $(cat "$work/tool.log")"
  expect_runs "after adding a page" public/blog/2027/d.html
}

# Names with a blank, '$', '#', '%', ':' and backslashes before a blank and a
# '%', in a rule that make and ninja must read back as the same files. A name
# shaped like a Windows drive ("C:/site/..."), here a folder named C:, is one
# of them.
readable=('a b.htm' 'c$d.htm' 'e#f.htm' 'x\ y.htm' 'g%h.htm' 'k\%l.htm' 'i:j.htm' 'C:/site/parts/head.htm')

# Names that one of the tools would misread whatever the escapes: the program
# writes no rule with them and fails, so the page is built again until they
# are gone.
refused=($'a\tb.htm' $'a\nb.htm' $'a\rb.htm' 'sub\' 'sub\#1.htm' 'sub\$1.htm' 'sub\:1.htm' 'end:'
  'a"b.htm' 'a&b.htm' "a'b.htm" 'a*b.htm' 'a;b.htm' 'a<b.htm' 'a>b.htm' 'a?b.htm' 'a^b.htm'
  'a`b.htm' 'a|b.htm' 'a[1].htm' 'a=b.htm' '~a.htm' 'lib(member)' '.SILENT' 'end ')

# Writes "my page.htm" inserting each named file in turn; each file holds one
# letter, from "a" on, and $page_text is what the page must then hold.
write_page() {
  local name letters=abcdefghijklmnopqrstuvwxyz i=0
  : >'my page.htm'
  page_text=
  for name in "$@"; do
    mkdir -p -- "$(dirname -- "$name")"
    printf '%s' "${letters:i:1}" >"$name"
    printf '<#insert {%s}>' "$name" >>'my page.htm'
    page_text+=${letters:i:1}
    i=$((i + 1))
  done
}

names_test() {
  mode=make
  mkdir -p "$site"
  cd "$site"
  write_page "${readable[@]}"
  cat >Makefile <<EOF
.DELETE_ON_ERROR:
all: my\\ page.html
my\\ page.html:
	$work/vorlane "my page.htm" "my page.html" -depfile page.d
-include page.d
EOF
  build || fail "make failed: $(cat "$work/tool.log")"
  expect_runs "build from clean" "my page.html"
  [ "$(cat 'my page.html')" = "$page_text" ] || fail "the page holds $(cat 'my page.html')"
  settle
  build || fail "make failed with nothing changed: $(cat "$work/tool.log")"
  expect_runs "nothing changed"
  for file in 'my page.htm' "${readable[@]}"; do
    touch -- "$file"
    build || fail "make failed after touching $file: $(cat "$work/tool.log")"
    expect_runs "after touching $file" "my page.html"
    settle
  done
  # The empty rules keep make going once the files are gone; had '%' not
  # been escaped there, its rule would be a pattern and make would stop.
  for file in "${readable[@]}"; do
    rm -- "$file"
  done
  : >'my page.htm'
  build || fail "make failed after the partials were removed: $(cat "$work/tool.log")"
  expect_runs "after removing the partials" "my page.html"

  # ninja reads the same rule into its log.
  rm -f page.d
  write_page "${readable[@]}"
  cat >build.ninja <<EOF
rule page
  command = $work/vorlane \$in \$out -depfile page.d
  depfile = page.d
  deps = gcc
build my\$ page.html: page my\$ page.htm
EOF
  mode=ninja
  build || fail "ninja failed: $(cat "$work/tool.log")"
  ninja -t deps 'my page.html' | sed -n 's/^    //p' >"$work/deps"
  printf '%s\n' 'my page.htm' "${readable[@]}" | diff - "$work/deps" ||
    fail "ninja read other names from the dependency file"

  # A refused name fails the run and leaves no dependency file, under either
  # tool: the page is not taken for up to date, and is built once the name
  # is gone.
  local name shown
  for mode in make ninja; do
    for name in "${refused[@]}"; do
      shown=$(printf '%q' "$name")
      rm -f 'my page.html'
      write_page 'a b.htm' "$name"
      ! build || fail "$mode: a page inserting $shown was built"
      expect_runs "$mode: a page inserting $shown" "my page.html"
      [ ! -e page.d ] || fail "$mode: a page inserting $shown left page.d"
      grep -q 'stCheckDepNames' "$work/tool.log" || fail "$mode: no error for $shown: $(cat "$work/tool.log")"
      [ "$mode" = ninja ] || [ ! -e 'my page.html' ] || fail "make: a page inserting $shown was left"
      ! build || fail "$mode: a page inserting $shown was built the second time"
      expect_runs "$mode: a page inserting $shown again" "my page.html"
      rm -rf -- "$name" sub
      write_page 'a b.htm'
      build || fail "$mode: the page failed once $shown was gone: $(cat "$work/tool.log")"
      expect_runs "$mode: the page once $shown was gone" "my page.html"
      [ "$(cat 'my page.html')" = a ] || fail "$mode: the page holds $(cat 'my page.html')"
    done
  done
}

# A page that inserts its own output: the output is left out of its rule,
# so ninja finds no cycle in it and make no circular dependency, and the page
# is still rebuilt when its part changes.
self_test() {
  site=$work/self
  mkdir -p "$site"
  cd "$site"
  printf x >part.htm
  printf '<#insert {part.htm}><#insert {self.html}>' >self.htm
  cat >Makefile <<EOF
self.html: self.htm
	$work/vorlane self.htm self.html -depfile self.d
-include self.d
EOF
  cat >build.ninja <<EOF
rule page
  command = $work/vorlane \$in \$out -depfile self.d
  depfile = self.d
  deps = gcc
build self.html: page self.htm
EOF
  for mode in make ninja; do
    rm -f self.html self.d .ninja_log .ninja_deps
    build || fail "$mode: the page failed: $(cat "$work/tool.log")"
    expect_runs "$mode: the page from clean" self.html
    [ "$(cat self.html)" = x ] || fail "$mode: the page holds $(cat self.html)"
    for round in 1 2; do
      touch -d "@$t0" part.htm self.htm
      touch -d "@$t1" self.html
      build || fail "$mode: build $round with nothing changed failed: $(cat "$work/tool.log")"
      expect_runs "$mode: build $round with nothing changed"
      ! grep -qi 'cycle\|circular' "$work/tool.log" || fail "$mode: $(cat "$work/tool.log")"
    done
    touch part.htm
    build || fail "$mode: the build after touching the part failed: $(cat "$work/tool.log")"
    expect_runs "$mode: after touching the part" self.html
  done
}

# The example site built once as it is and once with -sandbox, page by page
# with the options its Makefile gives: every page the same bytes, except the
# one that runs a program, which -sandbox refuses (error 16, status 1).
sandbox_test() {
  cp -R "$source_dir/examples/site" "$site"
  rm -rf "$site/public" "$site/build"
  make -C "$site" VORLANE="$vorlane" >"$work/tool.log" 2>&1 || fail "the site failed: $(cat "$work/tool.log")"
  local pages=0 refused=0 page status source
  mkdir -p "$work/sandboxed"
  for page in $(cd "$site/public" && find . -name '*.html' | sed 's|^\./||; s|\.html$||'); do
    source=$site/$page.htm
    local flags=
    [ "$page" = draft ] && flags="-define DRAFT 1"
    mkdir -p "$(dirname "$work/sandboxed/$page")"
    # shellcheck disable=SC2086 # $flags is empty or three words
    (cd "$site" && "$vorlane" "$page.htm" "$work/sandboxed/$page.html" -fold -sandbox $flags \
      >"$work/sandboxed/$page.out" 2>"$work/sandboxed/$page.err") && status=0 || status=$?
    if grep -q '<#\(exec\|capture\)' "$source"; then
      [ "$status" -eq 1 ] || fail "$page: exit status $status with -sandbox, expected 1"
      grep -q "error 16: .*-sandbox forbids running programs" "$work/sandboxed/$page.err" ||
        fail "$page: diagnostic line $(cat "$work/sandboxed/$page.err")"
      refused=$((refused + 1))
    else
      [ "$status" -eq 0 ] || fail "$page: exit status $status with -sandbox: $(cat "$work/sandboxed/$page.err")"
      cmp -s "$work/sandboxed/$page.html" "$site/public/$page.html" ||
        fail "$page: with -sandbox other bytes than without"
      pages=$((pages + 1))
    fi
  done
  [ "$pages" -ge 4 ] && [ "$refused" -eq 1 ] || fail "$pages pages the same and $refused refused"
  echo "sandbox: $pages pages the same bytes as without -sandbox, $refused refused"
}

case $mode in
make | ninja) site_test ;;
recipe) recipe_test ;;
names)
  names_test
  self_test
  ;;
sandbox) sandbox_test ;;
*) fail "unknown mode $mode" ;;
esac
echo "site $1: passed"

#!/usr/bin/env bash
# The example site built by make or ninja, and dependency files with unusual
# names read back by the build tools.
#
#   site_test.sh make|ninja|names|sandbox VORLANE SOURCE_DIR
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

# Runs the build tool in $site with the wrapper; the tool's exit status.
build() {
  : >"$runs"
  case $mode in
  make) make -C "$site" -j4 VORLANE="$work/vorlane" >"$work/tool.log" 2>&1 ;;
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

all_pages="public/about.html public/code.html public/draft.html public/index.html public/news.html"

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
samples/greet.py public/code.html
data/version.txt $all_pages
style.css $all_pages
EOF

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
  'a`b.htm' 'a|b.htm' 'a[1].htm' 'a=b.htm' '~a.htm' 'lib(member)' '.SILENT')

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

# The example site built once as it is and once with -sandbox, page by page
# with the options its Makefile gives: every page the same bytes, except the
# one that runs a program, which -sandbox refuses (error 16, status 1).
sandbox_test() {
  cp -R "$source_dir/examples/site" "$site"
  rm -rf "$site/public" "$site/build"
  make -C "$site" VORLANE="$vorlane" >"$work/tool.log" 2>&1 || fail "the site failed: $(cat "$work/tool.log")"
  local pages=0 refused=0 page status
  for source in "$site"/*.htm; do
    page=$(basename "$source" .htm)
    local flags=
    [ "$page" = draft ] && flags="-define DRAFT 1"
    # shellcheck disable=SC2086 # $flags is empty or three words
    (cd "$site" && "$vorlane" "$page.htm" "$work/$page.html" -fold -sandbox $flags \
      >"$work/$page.out" 2>"$work/$page.err") && status=0 || status=$?
    if grep -q '<#\(exec\|capture\)' "$source"; then
      [ "$status" -eq 1 ] || fail "$page: exit status $status with -sandbox, expected 1"
      grep -q "error 16: .*-sandbox forbids running programs" "$work/$page.err" ||
        fail "$page: diagnostic line $(cat "$work/$page.err")"
      refused=$((refused + 1))
    else
      [ "$status" -eq 0 ] || fail "$page: exit status $status with -sandbox: $(cat "$work/$page.err")"
      cmp -s "$work/$page.html" "$site/public/$page.html" ||
        fail "$page: with -sandbox other bytes than without"
      pages=$((pages + 1))
    fi
  done
  [ "$pages" -ge 4 ] && [ "$refused" -eq 1 ] || fail "$pages pages the same and $refused refused"
  echo "sandbox: $pages pages the same bytes as without -sandbox, $refused refused"
}

case $mode in
make | ninja) site_test ;;
names) names_test ;;
sandbox) sandbox_test ;;
*) fail "unknown mode $mode" ;;
esac
echo "site $1: passed"

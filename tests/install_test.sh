#!/usr/bin/env bash
# What the build installs and packages: cmake --install into a temporary
# prefix, the manual page read by man without a warning, and the Debian package
# of cpack with both files and a program that runs.
#
#   install_test.sh BUILD_DIR
set -euo pipefail

build_dir=$1
source "$(dirname "$0")/lib.sh"

# The version of the project, which --version prints.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build_dir/CMakeCache.txt"

# The installed program prints its usage text, its version and its help, and
# translates a small page.
check_program() {
  local program=$1
  [ -x "$program" ] || fail "$program is not installed"
  "$program" >"$work/usage" || fail "$program without arguments fails"
  grep -q 'Vorlane v1.01' "$work/usage" || fail "$program does not print its usage text"
  "$program" --version >"$work/version" || fail "$program --version fails"
  [ "$(head -1 "$work/version")" = "vorlane $version" ] ||
    fail "$program --version prints $(head -1 "$work/version"), not vorlane $version"
  "$program" --help >"$work/help" || fail "$program --help fails"
  grep -q -- '-messages en|ru' "$work/help" || fail "$program --help does not show -messages"
  printf '<#define T "ok"><p>  <#value T>  </p>' >"$work/in.htm"
  "$program" "$work/in.htm" "$work/out.htm" || fail "$program fails on a plain page"
  [ "$(cat "$work/out.htm")" = "<p> ok </p>" ] || fail "$program wrote $(cat "$work/out.htm")"
}

prefix=$work/prefix
cmake --install "$build_dir" --prefix "$prefix" >"$work/log" 2>&1 || fail "cmake --install failed: $(cat "$work/log")"
check_program "$prefix/bin/vorlane"
page=$prefix/share/man/man1/vorlane.1
[ -f "$page" ] || fail "no manual page in share/man/man1"
warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) || fail "man cannot show the page: $warnings"
[ -z "$warnings" ] || fail "man warns about the page:"$'\n'"$warnings"
MANWIDTH=80 man -l "$page" >"$work/man.txt" 2>/dev/null
grep -q -- '-depfile file' "$work/man.txt" || fail "the manual page does not show -depfile"

(cd "$build_dir" && cpack -G DEB -B "$work/package") >"$work/log" 2>&1 || fail "cpack failed: $(cat "$work/log")"
debs=("$work"/package/vorlane_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single vorlane_*.deb"
deb=${debs[0]}
[ "$(dpkg-deb -f "$deb" Package)" = vorlane ] || fail "the package is not called vorlane"
dpkg-deb -c "$deb" >"$work/contents"
grep -q ' \./usr/bin/vorlane$' "$work/contents" || fail "the package has no usr/bin/vorlane"
grep -q ' \./usr/share/man/man1/vorlane\.1$' "$work/contents" || fail "the package has no manual page"
dpkg-deb -x "$deb" "$work/root"
check_program "$work/root/usr/bin/vorlane"
echo "install: passed"

#!/usr/bin/env bash
# Cross-builds the 32-bit Windows executable, makes the Windows archive of it
# (cpack -G ZIP), unpacks that into a fresh folder and runs smoke checks on
# the vorlane.exe it holds under wine, against a native build of the same
# sources; then builds every page of the archive's example site with it and
# with the Linux build and compares them. Installs what is missing (as root,
# non-interactive). Exits non-zero on any mismatch.
#
# Environment: VORLANE_WIN_BUILD, the folder of the cross build (default
# build/windows, as the "windows" preset has it); VORLANE_LINUX, the Linux
# program the site's pages are compared with (default build/release/vorlane,
# else a native build made here).
#
# On Windows standard output is a text stream, so every line feed the program
# prints arrives as CR LF; the files it writes are binary and match the
# native build byte for byte.
set -euo pipefail
cd "$(dirname "$0")/.."
export DEBIAN_FRONTEND=noninteractive

# --- install what is missing
need=()
for pkg in g++ cmake make ninja-build mandoc g++-mingw-w64-i686-posix wine wine32:i386; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "ok installed" || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  echo "installing: ${need[*]}"
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  # The Windows tools are a secondary platform: when the package registry
  # cannot deliver them, say so loudly and leave the stage, rather than
  # failing the checks of the main platform that already passed.
  if ! { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${need[@]}" </dev/null >/dev/null; }; then
    echo "windows: WARNING: could not install ${need[*]}; Windows stage skipped"
    exit 0
  fi
fi

# --- builds
win_build=${VORLANE_WIN_BUILD:-build/windows}
work=$(mktemp -d /tmp/vorlane-windows.XXXXXX)
export WINEPREFIX=$work/wineprefix WINEARCH=win32 WINEDEBUG=-all
cleanup() {
  wineserver -k 2>/dev/null || true # only the server of this private prefix
  rm -rf "$work"
}
trap cleanup EXIT

rm -rf "$win_build"
cmake --preset windows -B "$win_build" -G Ninja -DVORLANE_WERROR=ON >/dev/null
cmake --build "$win_build"

# The archive, unpacked into a fresh folder: every check below runs the
# vorlane.exe it holds.
version=$(sed -n 's/^project(vorlane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
archive=vorlane-$version-win32
(cd "$win_build" && cpack -G ZIP -B "$work/package" >/dev/null)
if [ ! -f "$work/package/$archive.zip" ]; then
  echo "cpack made no $archive.zip: $(ls "$work/package")"
  exit 1
fi
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$work/package/$archive.zip")
unpacked=$work/unpacked/$archive
exe=$unpacked/vorlane.exe
if [ ! -f "$exe" ] || i686-w64-mingw32-objdump -p "$exe" | grep "DLL Name" | grep -qiv -e kernel32 -e msvcrt; then
  echo "the archive's vorlane.exe is missing or needs DLLs beyond the system's:"
  i686-w64-mingw32-objdump -p "$exe" | grep "DLL Name"
  exit 1
fi

cmake -S . -B "$work/native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVORLANE_TESTS=OFF >/dev/null
cmake --build "$work/native" >/dev/null
native=$work/native/vorlane
linux=${VORLANE_LINUX:-build/release/vorlane}
if [ ! -x "$linux" ]; then
  echo "windows: no $linux; the site's pages are compared with a native build made here"
  linux=$native
fi
linux=$(realpath "$linux")

timeout 300 wineboot -i </dev/null >"$work/wineboot.log" 2>&1

# --- smoke checks
passed=0 failed=0
fail() {
  echo "FAIL [$title]: $*"
  case_ok=0
}

# Starts a case: a fresh folder holding in.htm with the given bytes (escapes as
# in printf %b).
new_case() {
  title=$1
  dir=$work/cases/$title
  mkdir -p "$dir"
  printf '%b' "$2" >"$dir/in.htm"
  case_ok=1
}
end_case() {
  if [ "$case_ok" -eq 1 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
}

# run_win ARGS...: the Windows build in the case folder; sets win_rc and
# leaves win.out (standard output) and, if written, out.htm.
run_win() {
  (cd "$dir" && rm -f out.htm && timeout 120 wine "$exe" "$@" </dev/null >win.out 2>win.err) &&
    win_rc=0 || win_rc=$?
}
# run_native ARGS...: the native build on the same input; native.out and
# native.err hold its standard output and standard error with CR LF line
# ends, native.htm its output file. The Windows run's out.htm is kept.
run_native() {
  if [ -f "$dir/out.htm" ]; then mv "$dir/out.htm" "$dir/win.htm"; fi
  (cd "$dir" && "$native" "$@" </dev/null >native.lf 2>native.err.lf) && native_rc=0 || native_rc=$?
  sed 's/$/\r/' "$dir/native.lf" >"$dir/native.out"
  sed 's/$/\r/' "$dir/native.err.lf" >"$dir/native.err"
  if [ -f "$dir/out.htm" ]; then mv "$dir/out.htm" "$dir/native.htm"; fi
  if [ -f "$dir/win.htm" ]; then mv "$dir/win.htm" "$dir/out.htm"; fi
}

expect_rc() { [ "$win_rc" -eq "$1" ] || fail "exit status $win_rc, expected $1"; }
expect_stdout_file() { cmp -s "$dir/win.out" "$1" || fail "standard output differs: $(od -c "$dir/win.out" | head -5)"; }
expect_stdout() { printf '%b' "$1" >"$dir/expected.out" && expect_stdout_file "$dir/expected.out"; }
expect_output() {
  printf '%b' "$1" >"$dir/expected.htm"
  if [ ! -f "$dir/out.htm" ] || ! cmp -s "$dir/out.htm" "$dir/expected.htm"; then
    fail "out.htm: $(od -c "$dir/out.htm" 2>&1 | head -5)"
  fi
}
# A name in a tag that is not found is told with the folder it was looked
# for in, which the Windows build names as Windows does: FILE gets the native
# name of the case folder in its place.
as_native_folder() {
  local win_dir text
  win_dir=$(winepath -w "$dir" 2>/dev/null) || return 0
  [ -n "$win_dir" ] || return 0
  text=$(cat "$1" && printf x)
  text=${text%x}
  printf '%s' "${text//"$win_dir"/"$dir"}" >"$1"
}
# The Windows run against the native run with the same arguments.
expect_as_native() {
  run_native "$@"
  [ "$win_rc" -eq "$native_rc" ] || fail "exit status $win_rc, native $native_rc"
  as_native_folder "$dir/win.out"
  as_native_folder "$dir/win.err"
  expect_stdout_file "$dir/native.out"
  cmp -s "$dir/win.err" "$dir/native.err" || fail "standard error differs: $(od -c "$dir/win.err" | head -5)"
  if [ -f "$dir/native.htm" ]; then
    cmp -s "$dir/out.htm" "$dir/native.htm" || fail "out.htm differs from the native build's"
  elif [ -f "$dir/out.htm" ]; then
    fail "out.htm written, the native build wrote none"
  fi
}

# The archive holds the program, the README, docs/manual.md, the manual page
# as HTML and the example site's sources, and nothing else.
new_case archive ''
{
  printf '%s\n' vorlane.exe README.md docs/manual.md vorlane.html
  if git ls-files --error-unmatch examples/site >/dev/null 2>&1; then
    git ls-files examples/site
  else
    find examples/site -type f ! -path '*/public/*' ! -path '*/build/*' ! -name '.ninja_*'
  fi
} | sort >"$dir/expected.list"
(cd "$unpacked" && find . -type f | sed 's|^\./||' | sort) >"$dir/archive.list"
diff "$dir/expected.list" "$dir/archive.list" >"$dir/list.diff" ||
  fail "the archive's files differ from the expected ones (< expected, > in the archive): $(cat "$dir/list.diff")"
cmp -s README.md "$unpacked/README.md" || fail "README.md differs from the source's"
cmp -s docs/manual.md "$unpacked/docs/manual.md" || fail "docs/manual.md differs from the source's"
grep -q '<html' "$unpacked/vorlane.html" && grep -q 'depfile' "$unpacked/vorlane.html" ||
  fail "vorlane.html is not the manual page as HTML"
end_case

# --help, --version and English messages: ASCII, the same bytes as the
# native build's.
new_case help ''
run_win --help
expect_rc 0
grep -q -- '-messages en|ru' "$dir/win.out" || fail "no -messages in the help text"
expect_as_native --help
end_case

new_case version ''
run_win --version
expect_rc 0
expect_as_native --version
head -1 "$dir/win.out" | grep -q "^vorlane $version"$'\r'"\$" || fail "no version line: $(head -1 "$dir/win.out")"
end_case

new_case messages-en '<p><#import "parts/none.htm">'
run_win in.htm out.htm -messages en
expect_rc 1
grep -q 'The following error occurred \[2\]:' "$dir/win.out" || fail "no English header"
expect_as_native in.htm out.htm -messages en
end_case

new_case messages-command-line ''
run_win in.htm out.htm -messages en -defin X 1
expect_rc 1
expect_as_native in.htm out.htm -messages en -defin X 1
end_case

new_case usage ''
(cd "$dir" && timeout 120 wine "$exe" </dev/null >win.out 2>win.err) && win_rc=0 || win_rc=$?
expect_rc 0
[ -s "$dir/win.out" ] || fail "no usage text"
(cd "$dir" && "$native" >native.lf)
sed 's/$/\r/' "$dir/native.lf" >"$dir/native.out"
expect_stdout_file "$dir/native.out"
end_case

# On a console the program's texts are written as UTF-16. Wine gives a console
# to a program started on a terminal (here the pseudo-terminal of `script`) and
# shows it there as UTF-8. It also hides and shows the cursor with escape
# sequences and may draw blanks and tabs as cursor moves, so both sides are
# compared without escape sequences, CRs, blanks and tabs.
# on_terminal OUT CMD...: runs CMD in the case folder on a pseudo-terminal,
# leaves what it showed in OUT, and returns its exit status.
on_terminal() {
  local out=$1 rc=0
  shift
  (cd "$dir" && timeout 120 script -qec "$(printf '%q ' "$@")" /dev/null </dev/null >"$out.raw") || rc=$?
  sed -e 's/\x1b\[[0-9;?]*[A-Za-z]//g' "$dir/$out.raw" | tr -d '\r\t ' >"$dir/$out"
  return $rc
}
# The expected text of a console case, without blanks and tabs (escapes as in
# printf %b).
expect_terminal() {
  printf '%b' "$1" | tr -d '\t ' >"$dir/expected.term"
  cmp -s "$dir/win.term" "$dir/expected.term" || fail "the console showed: $(head -c 400 "$dir/win.term")"
}

if command -v script >/dev/null; then
  new_case console-usage ''
  on_terminal win.term wine "$exe" && win_rc=0 || win_rc=$?
  on_terminal native.term "$native" || true
  expect_rc 0
  grep -q 'Примериспользования:' "$dir/win.term" || fail "no readable usage text: $(head -c 200 "$dir/win.term")"
  cmp -s "$dir/win.term" "$dir/native.term" || fail "usage text differs from the native build's on a terminal"
  end_case

  # Messages come after the "-filelist" line and the program's output that were
  # printed before them, and the diagnostic line of standard error after them.
  new_case console-trace '<#insert "in.htm"><#exec "cmd" "/c echo from cmd"><#value U>'
  on_terminal win.term wine "$exe" in.htm out.htm -filelist -test && win_rc=0 || win_rc=$?
  expect_rc 1
  expect_terminal '#insert\tin.htm\nfrom cmd\nПроизошла следующая ошибка [15]:\n[varsGetValue] >\n Переменная "U" не найдена\n[pars|stReadFile] >\n Ошибка трансляции файла "in.htm" на строке 1\nin.htm:1:51: error 15: variable "U" is not defined\n'
  end_case

  # English messages reach the console as the bytes they are.
  new_case console-english '<#insert "in.htm"><#value U>'
  on_terminal win.term wine "$exe" in.htm out.htm -filelist -test -messages en && win_rc=0 || win_rc=$?
  expect_rc 1
  expect_terminal '#insert\tin.htm\nThe following error occurred [15]:\n[varsGetValue] >\n variable "U" is not defined\n[pars|stReadFile] >\n cannot translate "in.htm" at line 1\nin.htm:1:19: error 15: variable "U" is not defined\n'
  end_case

  # A value is not the program's to convert: the console shows the bytes of a
  # file name in a message and in the diagnostic line just as it shows them in
  # the "-filelist" line.
  new_case console-value '<#import "\x8f\xe0%s.htm">'
  on_terminal win.term wine "$exe" in.htm out.htm -filelist -test && win_rc=0 || win_rc=$?
  expect_rc 1
  listed=$(sed -n '1s/^#import//p' "$dir/win.term")
  reported=$(sed -n 's/^Ошибкавыполненияfopenдляфайла"\(.*\)"$/\1/p' "$dir/win.term")
  [ -n "$listed" ] && [ "$listed" = "$reported" ] ||
    fail "file name listed as '$listed', reported as '$reported': $(head -c 400 "$dir/win.term")"
  # The diagnostic line, which names the folder, may be wrapped on the console.
  diagnosed=$(tr -d '\n' <"$dir/win.term" | sed -n 's/.*in.htm:1:1:error2:cannotopen"\(.*\)"(lookedforin.*$/\1/p')
  [ "$listed" = "$diagnosed" ] ||
    fail "file name listed as '$listed', in the diagnostic line as '$diagnosed': $(head -c 400 "$dir/win.term")"
  grep -q 'Произошласледующаяошибка\[2\]:' "$dir/win.term" || fail "no readable header"
  end_case
else
  echo "windows: WARNING: no 'script' command; console checks skipped"
fi

# Files are read and written as bytes: CR LF and Ctrl-Z (end of file for a
# text stream) pass as they are, NUL is dropped.
src='<#define T "Home"><title>  <#value T>  </title>\r\n<p>a\0b\nc\032d</p>\n'
new_case translate "$src"
run_win in.htm out.htm
expect_rc 0
expect_stdout ''
expect_output '<title> Home </title><p>ab c d</p>'
expect_as_native in.htm out.htm
end_case

new_case translate-noclean "$src"
run_win in.htm out.htm -noclean
expect_rc 0
expect_output '<title>  Home  </title>\r\n<p>ab\nc\032d</p>\n'
expect_as_native in.htm out.htm -noclean
end_case

# The loop takes a while under wine: the file is complete only if the
# translation waited for the program.
new_case exec-waits '<#exec "cmd" "/c for /L %i in (1,1,3000) do @echo %i>made.txt"><#insert "made.txt">'
run_win in.htm out.htm
expect_rc 0
expect_output '3000 '
end_case

# The program's own output comes after the lines printed before it started;
# its exit status does not stop the translation.
new_case exec-output '<#insert "in.htm"><#exec "cmd" "/c echo from cmd"><#exec "cmd" "/c exit 1">after'
run_win in.htm out.htm -filelist -noclean
expect_rc 0
expect_stdout '#insert\tin.htm\r\nfrom cmd\r\n'
[ "$(head -c 9 "$dir/out.htm" 2>/dev/null)" = '<#insert ' ] || fail "out.htm does not start with the inserted source"
[ "$(tail -c 5 "$dir/out.htm" 2>/dev/null)" = 'after' ] || fail "translation did not go on after the failing program"
end_case

new_case exec-hostname '<#exec "hostname" "">done'
run_win in.htm out.htm
expect_rc 0
[ "$(tr -d '\r\n' <"$dir/win.out")" != '' ] || fail "hostname printed nothing"
expect_output 'done'
end_case

new_case exec-missing '<p><#exec "vorlane-no-such-program" "a b">'
run_win in.htm out.htm
expect_rc 1
grep -q 'vorlane-no-such-program a b' "$dir/win.out" || fail "error 16 does not name the program"
expect_as_native in.htm out.htm
end_case

# "capture" reads the program's standard output through a pipe, as bytes:
# cmd's CR LF reach the page as they were written.
new_case capture-cmd '[<#capture "cmd" "/c echo from cmd">]'
run_win in.htm out.htm -noclean
expect_rc 0
expect_stdout ''
expect_output '[from cmd\r\n]'
end_case

# Its standard error is the program's own.
new_case capture-stderr '[<#capture "cmd" "/c echo to err 1>&2& echo to page">]'
run_win in.htm out.htm -noclean
expect_rc 0
expect_output '[to page\r\n]'
grep -q 'to err' "$dir/win.err" || fail "standard error: $(cat "$dir/win.err")"
end_case

new_case capture-status 'a<#capture "cmd" "/c echo part& exit 3">b'
run_win in.htm out.htm -noclean
expect_rc 1
expect_output 'apart\r\n'
grep -q '^in.htm:1:2: error 16: program "cmd" with arguments "/c echo part& exit 3" ended with status 3' "$dir/win.err" ||
  fail "standard error: $(cat "$dir/win.err")"
end_case

# A program that never stops writing is ended at the limit, at once.
new_case capture-limit '<#capture "cmd" "/c for /L %i in (1,0,2) do @echo y">'
start=$(date +%s)
run_win in.htm out.htm -maxout 1
expect_rc 1
[ "$(stat -c %s "$dir/out.htm" 2>/dev/null)" = 1024 ] || fail "out.htm is not 1024 bytes"
grep -q 'error 19' "$dir/win.err" || fail "standard error: $(cat "$dir/win.err")"
[ $(($(date +%s) - start)) -lt 60 ] || fail "the program was not stopped at the limit"
end_case

new_case capture-missing '<p><#capture "vorlane-no-such-program" "a b">'
run_win in.htm out.htm
expect_rc 1
expect_as_native in.htm out.htm
end_case

new_case maxout-over "$(head -c 1025 /dev/zero | tr '\0' a)"
run_win in.htm out.htm -maxout 1
expect_rc 1
[ "$(stat -c %s "$dir/out.htm" 2>/dev/null)" = 1024 ] || fail "out.htm is not 1024 bytes"
expect_as_native in.htm out.htm -maxout 1
end_case

new_case maxout-fits "$(head -c 1024 /dev/zero | tr '\0' a)"
run_win in.htm out.htm -maxout 1
expect_rc 0
expect_stdout ''
[ "$(stat -c %s "$dir/out.htm" 2>/dev/null)" = 1024 ] || fail "out.htm is not 1024 bytes"
end_case

# Names are compared case-blind once made absolute: each of these is the
# input itself, which must be left as it was.
new_case same-file '<p>keep</p>'
run_native in.htm in.htm
for name in IN.HTM ./in.htm "$(cd "$dir" && winepath -w in.htm 2>/dev/null)"; do
  run_win in.htm "$name"
  [ "$win_rc" -eq 1 ] || fail "output $name: exit status $win_rc, expected 1"
  cmp -s "$dir/win.out" "$dir/native.out" || fail "output $name: standard output differs"
  [ "$(cat "$dir/in.htm")" = '<p>keep</p>' ] || fail "output $name: the input was changed"
done
end_case

# A folder is not a file: named as the input, or imported, inserted or
# loaded, it fails to open (error 2) as a missing file does, and ifexists is
# false for it; the same bytes as the native build.
for kind in import insert load; do
  src="a<#$kind \"sub\">b"
  [ "$kind" = load ] && src='a<#load X "sub">b'
  new_case "folder-$kind" "$src"
  mkdir "$dir/sub"
  run_win in.htm out.htm
  expect_rc 1
  expect_output 'a'
  expect_as_native in.htm out.htm
  end_case
done

new_case folder-input ''
mkdir "$dir/sub"
run_win sub out.htm
expect_rc 1
expect_output ''
expect_as_native sub out.htm
end_case

new_case folder-ifexists '<#ifexists "sub">A<#else>a<#endif><#ifnexists "sub">B<#else>b<#endif><#ifexists "sub/">C<#else>c<#endif><#ifexists ".">D<#else>d<#endif><#ifexists "in.htm">E<#endif>'
mkdir "$dir/sub"
run_win in.htm out.htm
expect_rc 0
expect_output 'aBcdE'
expect_as_native in.htm out.htm
end_case

# A missing input named as the output: error 18, and no file is made.
new_case same-missing ''
rm "$dir/in.htm"
run_native out.htm out.htm
for name in out.htm OUT.HTM ./out.htm; do
  run_win out.htm "$name"
  [ "$win_rc" -eq 1 ] || fail "output $name: exit status $win_rc, expected 1"
  cmp -s "$dir/win.out" "$dir/native.out" || fail "output $name: standard output differs"
  [ -z "$(ls "$dir" | grep -iv -e '^win\.' -e '^native\.')" ] || fail "output $name: a file was made"
done
end_case

# A name with a drive letter, with either slash, goes into the dependency
# file as it is: make and ninja on Windows read the colon after a drive
# letter as part of the name. How ninja reads it is checked here with the
# Linux ninja, which reads names as the Windows one does; GNU make on Linux
# knows no drive letters, so only make on Windows can read the file.
new_case depfile-drive ''
mkdir "$dir/parts"
printf 'h' >"$dir/parts/head.htm"
back=$(cd "$dir" && winepath -w parts/head.htm 2>/dev/null)
forward=$(printf '%s' "$back" | tr '\\' /)
printf '<#insert "%s"><#insert "%s">' "$forward" "$back" >"$dir/in.htm"
run_win in.htm out.htm -depfile out.d
expect_rc 0
expect_output 'hh'
printf 'out.htm: in.htm %s %s\n\nin.htm:\n\n%s:\n\n%s:\n' "$forward" "$back" "$forward" "$back" >"$dir/expected.d"
cmp -s "$dir/out.d" "$dir/expected.d" || fail "out.d holds $(cat "$dir/out.d" 2>&1)"
mkdir "$dir/ninja"
cat >"$dir/ninja/build.ninja" <<EOF
rule copy
  command = cp ../out.d out.d && touch out.htm
  depfile = out.d
  deps = gcc
build out.htm: copy
EOF
if ninja -C "$dir/ninja" >"$dir/ninja.log" 2>&1; then
  ninja -C "$dir/ninja" -t deps out.htm | sed -n 's/^    //p' >"$dir/ninja.deps"
  printf '%s\n' in.htm "$forward" "$back" | cmp -s - "$dir/ninja.deps" ||
    fail "ninja read other names: $(cat "$dir/ninja.deps")"
else
  fail "ninja failed: $(cat "$dir/ninja.log")"
fi
end_case

# -sandbox under Windows names: each page names a file outside the site (the
# case folder) in one of the ways Windows has, or a device, a stream or a
# program; each is refused with its diagnostic line and exit status 1, and
# none of the outside file's bytes shows in the output, on standard output or
# on standard error. Names that differ from a file of the site only in letter
# case or in trailing dots and blanks lead to that file and are read.
mkdir -p "$work/outside"
secret=SECRET-BYTES-OUTSIDE-THE-SITE
printf '%s' "$secret" >"$work/outside/secret.htm"
outside_w=$(winepath -w "$work/outside/secret.htm" 2>/dev/null)
outside_f=$(printf '%s' "$outside_w" | tr '\\' /)
sandbox_cases=$(cat <<EOF
outside|..\\..\\outside\\secret.htm
outside|../../outside/secret.htm
outside|..\\..\\OUTSIDE\\SECRET.HTM
outside|..\\..\\outside\\secret.htm.
outside|..\\..\\outside\\secret.htm  
outside|..\\..\\outside\\secret.htm. .
outside|parts\\..\\..\\..\\outside\\secret.htm
outside|PARTS\\..\\..\\..\\Outside\\Secret.htm
outside|$outside_w
outside|$outside_f
outside|\\\\?\\$outside_w
outside|//?/$outside_f
outside|Z:..\\..\\outside\\secret.htm
outside|C:\\windows\\win.ini
outside|c:/windows/win.ini
outside|\\\\server\\share\\secret.htm
outside|//server/share/secret.htm
outside|\\\\localhost\\C\$\\windows\\win.ini
outside|/etc/passwd
outside|\\etc\\passwd
device|\\\\.\\CON
device|//./nul
device|CON
device|con.htm
device|Nul
device|NUL.txt
device|nul 
device|CON.
device|parts\\aux.htm
device|parts/Aux
device|COM1
device|com9.txt
device|LPT1
device|lpt1.htm
device|conin\$
device|CONOUT\$
device|parts\\p.htm:x
device|parts\\p.htm::\$DATA
device|in.htm:secret
EOF
)
n=0
while IFS='|' read -r kind name; do
  n=$((n + 1))
  for tag in insert import load ifexists; do
    case $tag in
    insert | import) src="a<#$tag \"$name\">b" ;;
    load) src="a<#load V \"$name\"><#value V>b" ;;
    ifexists) src="a<#ifexists \"$name\">yes<#else>no<#endif>b" ;;
    esac
    # Every name with insert; the other readers on every fourth name.
    [ "$tag" = insert ] || [ $((n % 4)) -eq 0 ] || continue
    new_case "sandbox-$n-$tag" ''
    printf '%s' "$src" >"$dir/in.htm"
    mkdir "$dir/parts"
    printf 'part' >"$dir/parts/p.htm"
    run_win in.htm out.htm -sandbox
    expect_rc 1
    case $kind in
    outside) want='it leads outside the site' ;;
    device) want='it leads to a device' ;;
    esac
    grep -q "error 2: cannot open \".*\": $want" "$dir/win.err" ||
      fail "name [$name]: diagnostic line $(cat "$dir/win.err")"
    if grep -q "$secret" "$dir/win.out" "$dir/win.err" "$dir/out.htm" 2>/dev/null; then
      fail "name [$name]: the outside file's bytes were shown"
    fi
    printf '%s\t%s\t%s\n' "$tag" "$name" "$(tr -d '\r' <"$dir/win.err")" >>"$work/sandbox-table.txt"
    end_case
  done
done <<<"$sandbox_cases"

new_case sandbox-exec '<#exec "cmd" "/c type in.htm">'
run_win in.htm out.htm -sandbox
expect_rc 1
grep -q 'error 16: cannot start program "cmd" with arguments "/c type in.htm": -sandbox forbids running programs' "$dir/win.err" ||
  fail "diagnostic line $(cat "$dir/win.err")"
end_case

new_case sandbox-inside '<#insert "PARTS\P.HTM">|<#insert "parts\p.htm.">|<#insert "parts\p.htm ">|<#insert "parts/p.htm">|<#ifexists "Parts\P.htm">yes<#endif>'
mkdir "$dir/parts"
printf 'part' >"$dir/parts/p.htm"
run_win in.htm out.htm -sandbox
expect_rc 0
expect_output 'part|part|part|part|yes'
end_case

# -I under Windows: a folder tried after the current one, and the folders
# tried named in the diagnostic line.
new_case include-path '<#import "head.htm">|<#insert "parts\\foot.htm">'
mkdir -p "$dir/theme/parts"
printf '[head]' >"$dir/theme/head.htm"
printf '[foot]' >"$dir/theme/parts/foot.htm"
run_win in.htm out.htm -I theme -sandbox
expect_rc 0
expect_output '[head]|[foot]'
end_case

new_case include-missing '<#import "head.htm">'
run_win in.htm out.htm -I theme -I 'C:\shared'
expect_rc 1
grep -q 'error 2: cannot open "head.htm" (looked for in .*, theme, C:\\shared)' "$dir/win.err" ||
  fail "diagnostic line $(cat "$dir/win.err")"
end_case

# The output is renamed over the old page at the end (MoveFileEx), also
# after a failure, and no file of the run is left beside it.
new_case output-replaced '<p>new</p><#value U>'
printf '<p>the old page</p>' >"$dir/out.htm"
(cd "$dir" && timeout 120 wine "$exe" in.htm out.htm </dev/null >win.out 2>win.err) && win_rc=0 || win_rc=$?
expect_rc 1
expect_output '<p>new</p>'
leftover=$(cd "$dir" && ls -A | grep -v -e '^in\.htm$' -e '^out\.htm$' -e '^win\.' -e '^expected\.htm$' || true)
[ -z "$leftover" ] || fail "left beside the page: $leftover"
end_case

# The example site of the archive, built page by page through its own
# Makefile, so with the options it gives each page: once with the archive's
# vorlane.exe under wine, once with the Linux build. Each page and its
# dependency file must be the same bytes. The code page runs "sh" with
# "exec"; under wine a stand-in sh.exe (.ci/wine-sh.cpp) runs the host's
# shell and waits for it, as a shell on a Windows PATH would be.
mkdir "$work/tools"
i686-w64-mingw32-g++-posix -O1 -static -o "$work/tools/sh.exe" .ci/wine-sh.cpp
# The stand-in shell writes to the pipe of "capture" as a program would:
# NUL bytes, bytes that are no UTF-8 and CR LF arrive as they were written,
# and a status other than 0 fails the run, all as in the native build.
tools_path=$(winepath -w "$work/tools" 2>/dev/null)
new_case capture-bytes "[<#capture \"sh\" (-c \"printf 'a\\\\0b\\\\377\\\\r\\\\n'\")>]"
WINEPATH=$tools_path run_win in.htm out.htm -noclean
expect_rc 0
expect_output '[a\0b\0377\r\n]'
expect_as_native in.htm out.htm -noclean
end_case

new_case capture-sh-status 'a<#capture "sh" (-c "printf part; exit 3")>b'
WINEPATH=$tools_path run_win in.htm out.htm
expect_rc 1
expect_output 'apart'
expect_as_native in.htm out.htm
end_case

cp -R "$unpacked/examples/site" "$work/site-win"
cp -R "$unpacked/examples/site" "$work/site-linux"
WINEPATH=$(winepath -w "$work/tools" 2>/dev/null) timeout 300 make -k -C "$work/site-win" VORLANE="wine $exe" \
  </dev/null >"$work/site-win.log" 2>&1 || true
timeout 300 make -k -C "$work/site-linux" VORLANE="$linux" </dev/null >"$work/site-linux.log" 2>&1 ||
  echo "windows: WARNING: the Linux build of the site failed: $(cat "$work/site-linux.log")"
site_same=0 site_differ=0
for source in "$work/site-win"/*.htm "$work/site-win"/blog/*.htm; do
  page=${source#"$work/site-win/"}
  page=${page%.htm}
  win=$work/site-win/public/$page.html lin=$work/site-linux/public/$page.html
  windep=$work/site-win/build/deps/$page.d lindep=$work/site-linux/build/deps/$page.d
  if [ ! -f "$win" ]; then
    what="not made by vorlane.exe: $(grep -A4 "$page.htm" "$work/site-win.log" | head -8)"
  elif [ ! -f "$lin" ]; then
    what="not made by the Linux build"
  elif ! cmp -s "$win" "$lin"; then
    what="differs from the Linux build's: $(cmp "$win" "$lin" 2>&1)"
  elif ! cmp -s "$windep" "$lindep"; then
    what="its dependency file differs from the Linux build's: $(cat "$windep" 2>&1)"
  else
    what=
  fi
  if [ -z "$what" ]; then
    echo "site $page.html: the same bytes as the Linux build's, and the same dependency file"
    site_same=$((site_same + 1)) passed=$((passed + 1))
  else
    echo "FAIL [site $page.html]: $what"
    site_differ=$((site_differ + 1)) failed=$((failed + 1))
  fi
done
echo "site: $((site_same + site_differ)) pages, $site_same the same as the Linux build's, $site_differ differ"
if [ $((site_same + site_differ)) -eq 0 ]; then
  echo "FAIL [site]: the archive's example site has no page"
  failed=$((failed + 1))
fi

if [ -f "$work/sandbox-table.txt" ]; then
  echo "sandbox: the hostile names under wine (reader, name, diagnostic line):"
  cat "$work/sandbox-table.txt"
fi
echo "windows: $passed passed, $failed failed"
[ "$failed" -eq 0 ]

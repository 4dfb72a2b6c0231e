#!/usr/bin/env bash
# Prints what the program says to the command lines a new user tries first
# (--help, --version, the usual mistakes) and one failing run of every error
# number with English messages: each command, its standard output (Russian
# messages made readable with iconv), its standard error and its exit status.
# Not a test: a transcript to read, or to compare between two builds.
#
#     tests/cli_transcript.sh build/release/vorlane
set -uo pipefail
program=$(realpath "${1:?usage: cli_transcript.sh VORLANE}")
work=$(mktemp -d /tmp/vorlane-transcript.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

# show [PREFIX...] -- ARGS...: runs the program in a fresh folder set up by
# the function "setup" (if any), with PREFIX before it (a limit, say).
show() {
  local prefix=()
  while [ "$1" != -- ]; do prefix+=("$1"); shift; done
  shift
  rm -rf "$work/run" && mkdir "$work/run" && cd "$work/run" || exit 1
  printf '<p>x</p>\n' >in.htm
  if declare -F setup >/dev/null; then setup; fi
  echo "\$ vorlane $*"
  "${prefix[@]}" "$program" "$@" >stdout 2>stderr </dev/null
  local rc=$?
  if grep -q 'The following error occurred' stdout || ! iconv -f cp866 -t utf-8 stdout >/dev/null 2>&1; then
    cat stdout
  else
    iconv -f cp866 -t utf-8 stdout
  fi
  cat stderr
  echo "[status $rc]"
  cd "$work" || exit 1
  unset -f setup
}

echo "== the first command lines"
show -- --help
show -- --version
show -- in.htm out.htm -defin DRAFT 1
show -- in.htm out.htm -define DRAFT
show -- -fold in.htm out.htm
show -- in.htm in.htm
show -- in.htm
show -- in.htm out.htm -maxout 0
show -- in.htm out.htm -messages en
show -- in.htm out.htm -messages fr

echo
echo "== every error number with -messages en"
echo "-- error 1"
show prlimit --as=268435456 -- in.htm out.htm -messages en -tagsize 1048576
echo "-- error 2"
setup() { printf '<#import "parts/head.htm">\n' >in.htm; }
show -- in.htm out.htm -messages en
echo "-- error 3"
setup() { mkfifo pipe && printf '<#exec "sh" (-c "printf x > pipe &")><#load X "pipe">' >in.htm; }
show -- in.htm out.htm -messages en
echo "(error 4, the size of a file that cannot be told, has no way to happen from outside on Linux)"
echo "-- error 5"
setup() {
  printf 'a<#exec "sh" (-c ": > in.htm")>b' >in.htm
  for i in $(seq 32768); do echo '<p>The quick brown fox jumps over the lazy dog, 0123456789.</p>'; done >>in.htm
}
show -- in.htm out.htm -maxout 20000 -messages en
echo "-- error 6"
show -- in.htm out.htm -depfile /dev/full -messages en
echo "-- error 7 (never the first: it names the file where another error happened)"
setup() { printf '<#import "parts/foot.htm">\n' >in.htm && mkdir parts && printf '<#error "stop">' >parts/foot.htm; }
show -- in.htm out.htm -messages en
echo "-- error 8 (never the first: it names the variable where another error happened)"
setup() { printf '<#define NAV "<p>\n<#value HOME>">\n<#translate NAV>\n' >in.htm; }
show -- in.htm out.htm -messages en
echo "-- error 9"
setup() { for i in $(seq 600); do printf '<p>%01000d</p>\n' 0; done >in.htm; }
show -- in.htm /dev/full -maxout 4096 -messages en
echo "-- error 10"
setup() { printf '<#define X "%02000d">' 0 >in.htm; }
show -- in.htm out.htm -tagsize 1 -messages en
echo "-- error 11"
setup() { printf '<#Define X "1">' >in.htm; }
show -- in.htm out.htm -messages en
echo "-- error 12"
setup() { printf '<#value "X">' >in.htm; }
show -- in.htm out.htm -messages en
echo "-- error 13"
setup() { printf '<#import parts/head.htm>' >in.htm; }
show -- in.htm out.htm -messages en
echo "-- error 14"
setup() { printf '<#error "not yet: see TODO">' >in.htm; }
show -- in.htm out.htm -messages en
echo "-- error 15"
setup() { printf '<#value HOME>' >in.htm; }
show -- in.htm out.htm -messages en
echo "-- error 16"
setup() { printf '<#exec "no-such-program" "-x">' >in.htm; }
show -- in.htm out.htm -messages en
echo "-- error 17"
setup() { printf 'a<#endif>' >in.htm; }
show -- in.htm out.htm -messages en
echo "-- error 18"
show -- in.htm out.htm -messages en -maxout 0
echo "-- error 19"
setup() { printf '%01100d' 0 >in.htm; }
show -- in.htm out.htm -messages en -maxout 1 -noclean
echo "-- error 20"
setup() { printf '<#define T "<#translate T>"><#translate T>' >in.htm; }
show -- in.htm out.htm -messages en
echo "-- error 21"
setup() { printf '<p>x</p><#define X "a' >in.htm; }
show -- in.htm out.htm -messages en

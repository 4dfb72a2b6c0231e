#!/usr/bin/env bash
# Times make on the generated site of gen.sh: a build from clean with the
# program against the same make file copying each page with cp, then a make
# with nothing changed, then a make after touching one partial.
#
#   bench/site/run.sh [VORLANE] [PAGES]
#
# VORLANE defaults to build/release/vorlane, PAGES to 2000; JOBS (default: the
# number of cores) is the -j of make, ROUNDS (default 3) the number of builds
# from clean of each kind, of which the fastest counts. Exits 1 when a make
# with nothing changed runs a command or a touched partial rebuilds other
# pages than those that import it.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
vorlane=$(realpath "${1:-$root/build/release/vorlane}")
pages=${2:-2000}
jobs=${JOBS:-$(nproc)}
rounds=${ROUNDS:-3}
partials=50

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
site=$work/site
"$root/bench/site/gen.sh" "$site" "$pages"

now_ms() { echo $(($(date +%s%N) / 1000000)); }

# Runs make with the arguments; sets elapsed (ms) and runs (the number of
# pages it translated or copied).
timed_make() {
  local start
  start=$(now_ms)
  make -C "$site" -j"$jobs" VORLANE="$vorlane" "$@" >"$work/make.log" 2>&1 ||
    { cat "$work/make.log" >&2; exit 1; }
  elapsed=$(($(now_ms) - start))
  runs=$(grep -c -e "^$vorlane " -e '^cp ' "$work/make.log" || true)
}

best_cp=
best_vorlane=
for _ in $(seq 1 "$rounds"); do
  make -C "$site" clean >/dev/null
  timed_make PAGE='cp $< $@'
  [ -n "$best_cp" ] && [ "$best_cp" -le "$elapsed" ] || best_cp=$elapsed
  make -C "$site" clean >/dev/null
  timed_make
  [ -n "$best_vorlane" ] && [ "$best_vorlane" -le "$elapsed" ] || best_vorlane=$elapsed
done

timed_make
nochange_ms=$elapsed nochange_runs=$runs
touch "$site/partials/part07.htm"
timed_make
touch_ms=$elapsed touch_runs=$runs
expected_touch=$(((pages + partials - 7) / partials))

ratio=$(awk -v a="$best_vorlane" -v b="$best_cp" 'BEGIN { printf "%.2f", a / b }')
verdict=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.5 ? "within" : "OVER") }')
printf 'site of %d pages and %d partials, make -j%d, fastest of %d builds from clean\n' \
  "$pages" "$partials" "$jobs" "$rounds"
printf '  cp build from clean          %6d ms\n' "$best_cp"
printf '  vorlane build from clean     %6d ms   %s x the cp build (%s the target of 1.5)\n' \
  "$best_vorlane" "$ratio" "$verdict"
printf '  make with nothing changed    %6d ms   %d commands run\n' "$nochange_ms" "$nochange_runs"
printf '  make after touching a partial%6d ms   %d pages rebuilt (%d import it)\n' \
  "$touch_ms" "$touch_runs" "$expected_touch"

[ "$nochange_runs" -eq 0 ] && [ "$touch_runs" -eq "$expected_touch" ]

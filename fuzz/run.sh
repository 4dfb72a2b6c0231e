#!/bin/sh
# Builds the fuzz targets and runs each for N seconds (default 60) from a copy
# of its corpus. Fails when a target crashes, leaks, hangs or trips a
# sanitizer; the failing input is left in the artifacts folder.
#   fuzz/run.sh [seconds]
# BUILD_DIR chooses the build folder (default: the preset's, build/fuzz), and
# BUILD_JOBS the number of compile jobs (default: one per core).
set -eu

seconds=${1:-60}
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build/fuzz}
# fuzz_translate works in a folder of its own, so every path it is given
# must hold from anywhere.
case $build in /*) ;; *) build=$PWD/$build ;; esac
artifacts=${ARTIFACTS_DIR:-$build/artifacts}
case $artifacts in /*) ;; *) artifacts=$PWD/$artifacts ;; esac

cd "$root"
cmake --preset fuzz -B "$build" >/dev/null
cmake --build "$build" -j"${BUILD_JOBS:-$(nproc 2>/dev/null || echo 2)}"
mkdir -p "$artifacts"

work=$(mktemp -d "$build/run.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM

status=0
for target in fuzz_tag fuzz_translate fuzz_clean fuzz_clean_word fuzz_site; do
  # fuzz_clean_word is fuzz_clean on the word-operation kernels: the same
  # seeds and dictionary.
  seeds=${target%_word}
  corpus=$work/$target
  mkdir -p "$corpus"
  cp "$root/fuzz/corpus/$seeds/"* "$corpus/"
  dict=
  if [ -f "$root/fuzz/${seeds#fuzz_}.dict" ]; then
    dict=-dict=$root/fuzz/${seeds#fuzz_}.dict
  fi
  echo "== $target: $seconds s"
  # shellcheck disable=SC2086 # $dict is empty or one word
  if ! "$build/fuzz/$target" $dict -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -max_len=4096 -print_final_stats=1 -artifact_prefix="$artifacts/$target-" "$corpus" \
    >"$work/$target.log" 2>&1; then
    tail -n 60 "$work/$target.log"
    echo "== $target FAILED; input in $artifacts"
    status=1
  else
    grep -E '^(stat::number_of_executed_units|Done)' "$work/$target.log" || true
  fi
done
exit $status

# Sourced by the shell tests: a temporary folder $work, removed at exit, and
# fail, which ends the test with a message.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

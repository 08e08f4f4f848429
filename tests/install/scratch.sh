# Sourced by each test script here: a scratch directory, $tmp, removed however the
# script ends, and `fail`, which reports and stops. Servers a script starts go in
# $pids, to be stopped before the directory is removed.
tmp="$(mktemp -d "${TMPDIR:-/tmp}/tess-$(basename "$0" .sh)-XXXXXX")"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

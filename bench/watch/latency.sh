#!/usr/bin/env bash
# Time from a file write in a watched build context to the sync request reaching
# tessary-local: deploys a one-service project with --watch, then writes a file
# N times (default 10), each time reading the arrival time the server recorded.
# Usage: bench/watch/latency.sh BUILD_DIR [N]
set -euo pipefail
build=$(realpath "${1:?build directory}")
n=${2:-10}
tmp=$(mktemp -d)
cleanup() {
  [[ -n ${watch_pid:-} ]] && kill -INT "$watch_pid" 2>/dev/null && wait "$watch_pid" 2>/dev/null || true
  [[ -n ${lp_pid:-} ]] && kill "$lp_pid" 2>/dev/null && wait "$lp_pid" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT

token=bench-token
"$build/localplatform/tessary-local" --listen 127.0.0.1:0 --token "$token" >"$tmp/lp.out" 2>"$tmp/lp.err" &
lp_pid=$!
until grep -q listening "$tmp/lp.out" 2>/dev/null; do sleep 0.05; done
url=$(awk '/listening on/ {print $NF}' "$tmp/lp.out")
admin() { curl -sf -X "$1" -H "Authorization: Bearer $token" "$url$2" ${3:+-d "$3"}; }
admin PUT /_admin/simulation '{"queueMs":0,"stepMs":0,"builtMs":0,"rolloutMs":0,"healthyAfterMs":0}' >/dev/null

mkdir -p "$tmp/shop/web"
printf 'services:\n  web:\n    build: ./web\n    ports: ["8080"]\n' >"$tmp/shop/compose.yaml"
printf 'FROM alpine\nCOPY . /app\n' >"$tmp/shop/web/Dockerfile"
(cd "$tmp/shop" && HOME=$tmp TESS_TOKEN=$token "$build/tess" deploy --endpoint "$url" --yes \
  --deployment main --watch >"$tmp/watch.out" 2>&1) &
watch_pid=$!
until grep -q "Watching for changes" "$tmp/watch.out" 2>/dev/null; do sleep 0.05; done

for i in $(seq 1 "$n"); do
  before=$(admin GET /_admin/syncs | python3 -c 'import json,sys; print(len(json.load(sys.stdin)["syncs"]))')
  t0=$(date +%s%3N)
  echo "write $i" >"$tmp/shop/web/file.txt"
  while :; do
    at=$(admin GET /_admin/syncs | python3 -c "import json,sys; s=json.load(sys.stdin)['syncs']; print(s[-1]['atMs'] if len(s) > $before else '')")
    [[ -n $at ]] && break
    sleep 0.01
  done
  echo "write $i: $((at - t0)) ms"
  sleep 0.5
done

#!/usr/bin/env bash
# scripts/release makes a signed release directory that both a static web server and
# `tessary-local --releases` publish: a tess that follows no channel updates itself
# from each of them to the released snapshot build. Signed with another key than the
# one the build trusts, or not at all, the release installs nothing.
# Usage: release_test.sh SOURCE_DIR TESS RELEASED_BUILD TESSARY_LOCAL
set -euo pipefail
src="$1" tess="$2" released="$3" local_platform="$4"
source "$(dirname "$0")/scratch.sh"

# Waits for a line matching the pattern in a server's log and prints its match.
wait_for() {
  local log="$1" pattern="$2"
  for _ in $(seq 100); do
    if grep -qoE "$pattern" "$log" 2>/dev/null; then
      grep -oE "$pattern" "$log" | head -1
      return
    fi
    sleep 0.1
  done
  fail "no \"$pattern\" in $log: $(cat "$log")"
}

version=0.1.80-snapshot-6503187
mkdir -p "$tmp/site/install"

# A static server whose /install/ is the release directory.
python3 -u -m http.server --bind 127.0.0.1 --directory "$tmp/site" 0 >"$tmp/static.log" 2>&1 &
pids+=($!)
port="$(wait_for "$tmp/static.log" 'port [0-9]+' | awk '{print $2}')"
base="http://127.0.0.1:$port"

keys="$src/tests/keys"
"$src/scripts/release" --binary "$released" --base-url "$base" --out "$tmp/other" --no-deb >"$tmp/unsigned.log" 2>&1 &&
  fail "a release without --sign was made: $(cat "$tmp/unsigned.log")"
grep -q "pass --sign KEY" "$tmp/unsigned.log" || fail "no --sign: $(cat "$tmp/unsigned.log")"
"$src/scripts/release" --binary "$released" --base-url "$base" --out "$tmp/site/install" --no-deb \
  --sign "$keys/release_test_private.pem" >"$tmp/release.log" 2>&1 || fail "release: $(cat "$tmp/release.log")"
archive="tess-linux-amd64.tar.gz"
[ "$(uname -m)" = x86_64 ] || archive="tess-linux-arm64.tar.gz"
[ "$(tar -tzf "$tmp/site/install/dev/$archive")" = tess ] || fail "$archive does not hold tess alone"
python3 - "$tmp/site/install/dev.json" "$tmp/site/install/dev/$archive" "$base/install/dev/$archive" "$version" <<'PY' ||
import hashlib, json, os, sys
manifest, path, url, version = sys.argv[1:]
m = json.load(open(manifest))
assert m["channel"] == "dev" and m["version"] == version, m
[a] = m["artifacts"]
data = open(path, "rb").read()
assert a["os"] == "linux" and a["file"] == os.path.basename(path), a
assert a["sha256"] == hashlib.sha256(data).hexdigest() and a["size"] == len(data), a
assert a["url"] == url, a
PY
  fail "manifest does not describe the archive: $(cat "$tmp/site/install/dev.json")"
[ "$(cat "$tmp/site/install/dev/version")" = "$version" ] || fail "no version file for tessary-local"
base64 -d "$tmp/site/install/dev.json.sig" >"$tmp/dev.sig" &&
  openssl pkeyutl -verify -pubin -inkey "$keys/release_test_public.pem" -rawin -in "$tmp/site/install/dev.json" \
    -sigfile "$tmp/dev.sig" >/dev/null || fail "dev.json.sig does not verify with the test key"

update_from() {
  local endpoint="$1" dir="$tmp/bin-$2"
  mkdir -p "$dir"
  cp "$tess" "$dir/tess"
  "$dir/tess" update --channel dev --endpoint "$endpoint" >"$dir/update.log" 2>&1 ||
    fail "update from $endpoint: $(cat "$dir/update.log")"
  "$dir/tess" version | grep -q "^tess $version " || fail "tess from $endpoint reports $("$dir/tess" version)"
}

update_from "$base" static

"$local_platform" --listen 127.0.0.1:0 --releases "$tmp/site/install" \
  --release-key "$keys/release_test_private.pem" >"$tmp/local.log" 2>&1 &
pids+=($!)
local_url="$(wait_for "$tmp/local.log" 'http://127\.0\.0\.1:[0-9]+')"
update_from "$local_url" tessary-local
# It publishes the executable, not the release's archive beside it as another build.
served="$(curl -fsS "$local_url/install/dev.json")" || fail "tessary-local serves no dev.json"
python3 -c 'import json, sys; print(" ".join(a["os"] + "/" + a["arch"] for a in json.loads(sys.argv[1])["artifacts"]))' \
  "$served" | grep -qx "linux/${archive:11:5}" || fail "tessary-local publishes other builds than the release's: $served"

# The same release signed with a key this build does not trust installs nothing.
"$src/scripts/release" --binary "$released" --base-url "$base" --out "$tmp/site/install" --no-deb \
  --sign "$keys/stranger_private.pem" >"$tmp/stranger.log" 2>&1 || fail "release: $(cat "$tmp/stranger.log")"
grep -q "is not the release key" "$tmp/stranger.log" || fail "no note about the key: $(cat "$tmp/stranger.log")"
mkdir -p "$tmp/bin-stranger"
cp "$tess" "$tmp/bin-stranger/tess"
"$tmp/bin-stranger/tess" update --channel dev --endpoint "$base" >"$tmp/stranger-update.log" 2>&1 &&
  fail "a release signed by a stranger was installed"
grep -q "^tess: the dev manifest from $base is not signed with tess's release key" "$tmp/stranger-update.log" ||
  fail "unexpected refusal: $(cat "$tmp/stranger-update.log")"
cmp -s "$tess" "$tmp/bin-stranger/tess" || fail "the refused update changed the binary"
echo "ok: $archive published statically and by tessary-local, signed; a stranger's signature is refused"

# The Windows zip beside it: tess.exe with its libraries' licences, listed in the
# signed manifest, and served by tessary-local as a zip holding tess.exe.
if ! command -v x86_64-w64-mingw32-g++-posix >/dev/null || [ ! -x /usr/lib/wine/wine64 ]; then
  echo "skip: the Windows zip needs the MinGW-w64 compiler and wine (scripts/install-deps windows)"
  exit 0
fi
x86_64-w64-mingw32-g++-posix -O1 -static -o "$tmp/tess.exe" "$src/tests/install/release_fixture.cpp" ||
  fail "cannot build the Windows fixture"
win="$tmp/win/install"
"$src/scripts/release" --binary "$released" --windows "$tmp/tess.exe" --base-url "$base" --out "$win" --no-deb \
  --sign "$keys/release_test_private.pem" >"$tmp/win.log" 2>&1 || fail "release --windows: $(cat "$tmp/win.log")"
zip="$win/dev/tess-windows-amd64.zip"
unzip -Z1 "$zip" >"$tmp/zip.list" || fail "no readable $zip: $(cat "$tmp/win.log")"
grep -qx tess.exe "$tmp/zip.list" || fail "no tess.exe in the zip: $(cat "$tmp/zip.list")"
for lib in openssl curl libarchive yaml-cpp fmt zlib; do
  grep -qx "licenses/$lib.txt" "$tmp/zip.list" || fail "no licence of $lib in the zip: $(cat "$tmp/zip.list")"
done
python3 - "$win/dev.json" "$zip" <<'PY' || fail "the manifest does not list both builds: $(cat "$win/dev.json")"
import hashlib, json, sys
m = json.load(open(sys.argv[1]))
by = {a["os"]: a for a in m["artifacts"]}
assert set(by) == {"linux", "windows"}, by
w = by["windows"]
data = open(sys.argv[2], "rb").read()
assert (w["arch"], w["file"]) == ("amd64", "tess-windows-amd64.zip"), w
assert w["sha256"] == hashlib.sha256(data).hexdigest() and w["size"] == len(data), w
PY
base64 -d "$win/dev.json.sig" >"$tmp/win.sig" &&
  openssl pkeyutl -verify -pubin -inkey "$keys/release_test_public.pem" -rawin -in "$win/dev.json" \
    -sigfile "$tmp/win.sig" >/dev/null || fail "the manifest with both builds is not signed"
# A tess.exe of another version is refused rather than published under this one.
cp "$tmp/tess.exe" "$tmp/other.exe"
sed -i 's/0\.1\.80-snapshot-6503187/0.1.79-snapshot-6503187/' "$tmp/other.exe"
"$src/scripts/release" --binary "$released" --windows "$tmp/other.exe" --base-url "$base" --out "$tmp/win-other" \
  --no-deb --sign "$keys/release_test_private.pem" >"$tmp/win-other.log" 2>&1 && fail "a tess.exe of another version was published"
grep -q "reports version 0.1.79-snapshot-6503187, not $version" "$tmp/win-other.log" ||
  fail "unexpected refusal: $(cat "$tmp/win-other.log")"

"$local_platform" --listen 127.0.0.1:0 --releases "$win" >"$tmp/local-win.log" 2>&1 &
pids+=($!)
local_base="$(wait_for "$tmp/local-win.log" 'http://127\.0\.0\.1:[0-9]+')"
served="$(curl -fsS "$local_base/install/dev.json")" || fail "tessary-local serves no dev.json"
url="$(python3 -c 'import json,sys; print([a["url"] for a in json.loads(sys.argv[1])["artifacts"] if a["os"] == "windows"][0])' "$served")" ||
  fail "tessary-local lists no Windows build: $served"
curl -fsS -o "$tmp/served.zip" "$url" || fail "tessary-local does not serve $url"
unzip -p "$tmp/served.zip" tess.exe | cmp -s - "$tmp/tess.exe" || fail "the zip tessary-local serves does not hold the tess.exe"
echo "ok: tess-windows-amd64.zip published with its licences, signed, and served by tessary-local"

#!/usr/bin/env bash
# `cpack -G DEB` of this build makes a package that holds every installed file under
# /usr, names the runtime libraries it links as dependencies, and could be
# installed on this system (every dependency is satisfied here).
# Usage: debian_package_test.sh BUILD_DIR
set -euo pipefail
build="$1"
source "$(dirname "$0")/scratch.sh"

# zstd instead of the release's xz: the test wants the package, not its size.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp" -D CPACK_DEBIAN_COMPRESSION_TYPE=zstd >"$tmp/cpack.log" 2>&1 ||
  fail "cpack: $(cat "$tmp/cpack.log")"
deb="$(ls "$tmp"/*.deb)"
arch="$(dpkg --print-architecture)"
[[ "$(basename "$deb")" == tess_*_"$arch".deb ]] || fail "unexpected package name $(basename "$deb")"

contents="$(dpkg-deb -c "$deb" | awk '{print $NF}')"
for f in ./usr/bin/tess ./usr/share/bash-completion/completions/tess ./usr/share/zsh/vendor-completions/_tess \
  ./usr/share/fish/vendor_completions.d/tess.fish ./usr/share/man/man1/tess.1.gz ./usr/share/man/man1/tess-deploy.1.gz \
  ./usr/share/man/man1/tess-service-create.1.gz ./usr/share/man/man1/tess-token-list.1.gz \
  ./usr/share/doc/tess/copyright; do
  grep -qx -- "$f" <<<"$contents" || fail "$f is not in the package:
$contents"
done
[ "$(grep -c '^./usr/share/man/man1/.*\.1\.gz$' <<<"$contents")" -eq "$(find "$build/docs/man/man1" -name '*.1' | wc -l)" ] ||
  fail "the package does not hold every manual page, each compressed"
grep -q '^./usr/share/man/man1/.*\.1$' <<<"$contents" && fail "the package holds an uncompressed manual page"

depends="$(dpkg-deb -f "$deb" Depends)"
for lib in libc6 libstdc++6 libcurl4 libssl3 libyaml-cpp libfmt libarchive13 libdeflate0 zlib1g ca-certificates; do
  grep -q "\b$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done

# Installable here: each dependency (or one of its alternatives) is installed at
# a version that satisfies it.
IFS=',' read -ra clauses <<<"$depends"
for clause in "${clauses[@]}"; do
  ok=0
  IFS='|' read -ra alternatives <<<"$clause"
  for alt in "${alternatives[@]}"; do
    read -r pkg op ver <<<"$(sed -E 's/^ *([^ (]+) *(\(([<>=]+) *([^)]+)\))? *$/\1 \3 \4/' <<<"$alt")"
    have="$(dpkg-query -W -f='${Status} ${Version}' "$pkg" 2>/dev/null || true)"
    [[ "$have" == "install ok installed "* ]] || continue
    if [ -z "$op" ] || dpkg --compare-versions "${have##* }" "$op" "$ver"; then ok=1; fi
  done
  [ "$ok" = 1 ] || fail "dependency \"$clause\" is not satisfied on this system"
done

dpkg-deb -x "$deb" "$tmp/root"
"$tmp/root/usr/bin/tess" version | grep -q '^tess ' || fail "the packaged tess does not run"
# Compressed as Debian asks (-9, no name or time stored), and read as the page it was.
page="$tmp/root/usr/share/man/man1/tess-deploy.1.gz"
header="$(od -An -tx1 -N10 "$page" | tr -d ' \n')"
[ "${header:0:6}" = 1f8b08 ] || fail "tess-deploy.1.gz is not gzip: $header"
[ "${header:6:10}" = 0000000000 ] || fail "tess-deploy.1.gz stores a name or a time (not gzip -n): $header"
[ "${header:16:2}" = 02 ] || fail "tess-deploy.1.gz is not compressed with -9: $header"
cmp -s <(gzip -dc "$page") "$build/docs/man/man1/tess-deploy.1" || fail "tess-deploy.1.gz is not the built page"
head -1 "$tmp/root/usr/share/doc/tess/copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/$' ||
  fail "/usr/share/doc/tess/copyright is not in Debian's copyright format"
echo "ok: $(basename "$deb"), Depends: $depends"

#!/usr/bin/env bash
# `cmake --install` of this build into staging prefixes puts the binary, the shell
# completions and the manual pages where the system looks for them: under a
# /usr/local-style prefix, and under /usr as a distribution installs (DESTDIR).
# Usage: install_layout_test.sh BUILD_DIR
set -euo pipefail
build="$1"
source "$(dirname "$0")/scratch.sh"

cmake --install "$build" --prefix "$tmp/local" >/dev/null
DESTDIR="$tmp/dest" cmake --install "$build" --prefix /usr >/dev/null
local="$tmp/local" usr="$tmp/dest/usr" docs="$build/docs"

# The binary, and the scripts `tess completion` wrote at build time.
[ -x "$local/bin/tess" ] || fail "bin/tess is not installed or not executable"
"$local/bin/tess" version | grep -q '^tess ' || fail "the installed tess does not run"
cmp -s "$docs/completions/tess.bash" "$local/share/bash-completion/completions/tess" || fail "bash completion not installed"
cmp -s "$docs/completions/tess.fish" "$local/share/fish/vendor_completions.d/tess.fish" || fail "fish completion not installed"
cmp -s "$docs/completions/_tess" "$local/share/zsh/site-functions/_tess" || fail "zsh completion not in site-functions"
grep -q '^_tess()' "$docs/completions/tess.bash" || fail "the bash completion is not tess's"

# The bash completion works once sourced, asking the installed tess on the PATH:
# "tess serv" completes to service.
offered="$(PATH="$local/bin:$PATH" bash -c 'source "$1"; COMP_WORDS=(tess serv); COMP_CWORD=1; _tess; echo "${COMPREPLY[@]}"' _ \
  "$local/share/bash-completion/completions/tess")"
[ "$offered" = service ] || fail "bash completion offered \"$offered\" for \"tess serv\""

# Every page the build wrote, and the ones users look for first.
man="$local/share/man/man1"
diff <(cd "$docs/man/man1" && ls) <(cd "$man" && ls) >/dev/null || fail "not every manual page is installed"
for page in tess tess-deploy tess-service tess-service-create tess-token-list tess-apps tess-completion; do
  [ -s "$man/$page.1" ] || fail "$page.1 is missing"
done
for page in "$man"/*.1; do
  warnings="$(groff -man -Tutf8 -ww -z "$page" 2>&1)"
  [ -z "$warnings" ] || fail "$page: $warnings"
done
# man finds them by name under the prefix, and they carry the help texts.
MANPATH="$local/share/man" MANWIDTH=200 man tess-service-create 2>/dev/null |
  grep -q 'The engine reads as <kind>:<version>' || fail "man tess-service-create lacks its long help"
MANPATH="$local/share/man" MANWIDTH=200 man tess-apps 2>/dev/null | grep -q -- '--json' ||
  fail "man tess-apps lacks its flags"

# Under /usr the same files, except that zsh's go where Debian's zsh reads them.
cmp -s "$local/bin/tess" "$usr/bin/tess" || fail "bin/tess differs under /usr"
diff -r "$local/share/man" "$usr/share/man" >/dev/null || fail "manual pages differ under /usr"
cmp -s "$docs/completions/_tess" "$usr/share/zsh/vendor-completions/_tess" || fail "zsh completion not in vendor-completions"
[ ! -e "$usr/share/zsh/site-functions" ] || fail "zsh completion installed twice under /usr"
[ -f "$usr/share/bash-completion/completions/tess" ] && [ -f "$usr/share/fish/vendor_completions.d/tess.fish" ] ||
  fail "completions missing under /usr"
echo "ok: $(find "$local" -type f | wc -l) files under each prefix"

#!/usr/bin/env bash
# Runs the cross-built unit-test programs (build-win/tests/unit/unit_*.exe) under
# Wine, each inside a fresh user and network namespace with only loopback, a
# private WINEPREFIX, and the wineserver started inside that namespace (Wine's
# sockets belong to the wineserver's namespace). Fails when any program fails.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${TARVO_WIN_BUILD:-$root/build-win}"
wine="$(command -v wine64 || echo /usr/lib/wine/wine64)"
[ -x "$wine" ] || { echo "wine64 not found" >&2; exit 1; }
mapfile -t programs < <(find "$out/tests/unit" -maxdepth 1 -name 'unit_*.exe' | sort)
[ ${#programs[@]} -gt 0 ] || { echo "no unit-test programs in $out/tests/unit" >&2; exit 1; }
prefix="$(mktemp -d /tmp/tarvo-wine.XXXXXX)"
trap 'rm -rf "$prefix"' EXIT
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINE="$wine"
# One namespace for the whole run: the prefix is made once (about 10 s) and
# every program then starts quickly.
unshare -rn bash -s -- "${programs[@]}" <<'INNER'
set -u
ip link set lo up
"$(dirname "$WINE")/wineserver" -p 60 || exit 1
"$WINE" wineboot -i >/dev/null 2>&1
failed=0; passed=0
for p in "$@"; do
  name="$(basename "$p" .exe)"
  if "$WINE" "$p" --gtest_brief=1 > "$WINEPREFIX/$name.log" 2>&1; then
    passed=$((passed + 1)); echo "PASS $name ($(grep -Eo '[0-9]+ tests?, listed below|PASSED.*' "$WINEPREFIX/$name.log" | tail -1))"
  else
    failed=$((failed + 1)); echo "FAIL $name"; cat "$WINEPREFIX/$name.log"
  fi
done
"$(dirname "$WINE")/wineserver" -k
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
INNER

#!/usr/bin/env bash
# Runs the cross-built unit-test programs (build-win/tests/unit/unit_*.exe) under
# Wine, and with --e2e also the end-to-end suite against build-win's
# tarvo-service.exe (TARVO_WINE=1). Everything runs inside a fresh user and
# network namespace with only loopback, with a private WINEPREFIX and the
# wineserver started inside that namespace (Wine's sockets belong to the
# wineserver's namespace: one started outside would see the machine's network).
# Fails when any program or test fails.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${TARVO_WIN_BUILD:-$root/build-win}"
e2e=0
[ "${1:-}" = "--e2e" ] && e2e=1
wine="$(command -v wine64 || echo /usr/lib/wine/wine64)"
[ -x "$wine" ] || { echo "wine64 not found" >&2; exit 1; }
mapfile -t programs < <(find "$out/tests/unit" -maxdepth 1 -name 'unit_*.exe' | sort)
[ ${#programs[@]} -gt 0 ] || { echo "no unit-test programs in $out/tests/unit" >&2; exit 1; }
prefix="$(mktemp -d /tmp/tarvo-wine.XXXXXX)"
trap 'rm -rf "$prefix"' EXIT
mkdir -p "$prefix/prefix"
export WINEPREFIX="$prefix/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINE="$wine"
export TARVO_E2E="$e2e" TARVO_ROOT="$root" TARVO_BINARY="$out/src/main/tarvo-service.exe" LOGS="$prefix"
# One namespace for the whole run: the prefix is made once (about 10 s) and
# every program then starts quickly.
unshare -rn bash -s -- "${programs[@]}" <<'INNER'
set -u
ip link set lo up
"$(dirname "$WINE")/wineserver" -p 600 || exit 1
"$WINE" wineboot -i >/dev/null 2>&1
failed=0; passed=0
for p in "$@"; do
  name="$(basename "$p" .exe)"
  if "$WINE" "$p" --gtest_brief=1 > "$LOGS/$name.log" 2>&1; then
    passed=$((passed + 1)); echo "PASS $name ($(grep -Eo 'PASSED.*' "$LOGS/$name.log" | tail -1))"
  else
    failed=$((failed + 1)); echo "FAIL $name"; cat "$LOGS/$name.log"
  fi
done
echo "unit-test programs under Wine: $passed passed, $failed failed"
rc=0
[ "$failed" -eq 0 ] || rc=1
if [ "$TARVO_E2E" = 1 ]; then
  cd "$TARVO_ROOT" && TARVO_WINE=1 /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e -rs || rc=1
fi
"$(dirname "$WINE")/wineserver" -k
exit $rc
INNER

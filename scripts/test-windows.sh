#!/usr/bin/env bash
# Runs the cross-built unit-test programs (build-win/tests/unit/unit_*.exe) under
# Wine, and with --e2e also the end-to-end suite against build-win's
# tarvo-service.exe (TARVO_WINE=1). Everything runs inside a fresh user and
# network namespace with only loopback, with a private WINEPREFIX and the
# wineserver started inside that namespace (Wine's sockets belong to the
# wineserver's namespace: one started outside would see the machine's network).
# Fails when any program or test fails.
#   scripts/test-windows.sh                     the unit-test programs
#   scripts/test-windows.sh --e2e [PYTEST...]   ... and the e2e suite (or the named
#                                               files and pytest options)
#   scripts/test-windows.sh --e2e-only [PYTEST...]  the e2e suite alone
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="${TARVO_WIN_BUILD:-$root/build-win}"
e2e=0 unit=1
case "${1:-}" in
  --e2e) e2e=1; shift ;;
  --e2e-only) e2e=1 unit=0; shift ;;
esac
[ $# -gt 0 ] || set -- tests/e2e
wine="$(command -v wine64 || echo /usr/lib/wine/wine64)"
[ -x "$wine" ] || { echo "wine64 not found" >&2; exit 1; }
programs=()
if [ "$unit" = 1 ]; then
  mapfile -t programs < <(find "$out/tests/unit" -maxdepth 1 -name 'unit_*.exe' | sort)
  [ ${#programs[@]} -gt 0 ] || { echo "no unit-test programs in $out/tests/unit" >&2; exit 1; }
fi
# Each program holds one kind of Asio thread: the pthread kind beside the Win32
# one means its sources disagreed on it (cmake/asio_first.hpp says what that did).
nm=x86_64-w64-mingw32-nm
command -v "$nm" >/dev/null || { echo "$nm not found" >&2; exit 1; }
mixed=0
for p in "${programs[@]}" "$out/src/main/tarvo-service.exe"; do
  [ -f "$p" ] || continue
  if "$nm" -C "$p" | grep -q 'boost::asio::detail::posix_thread'; then
    echo "FAIL $(basename "$p" .exe): built with both of Asio's thread kinds"; mixed=1
  fi
done
prefix="$(mktemp -d /tmp/tarvo-wine.XXXXXX)"
trap 'rm -rf "$prefix"' EXIT
mkdir -p "$prefix/prefix"
# =n: the e2e suite's own wlanapi.dll and tools, put into the prefix's system
# directory below, stand in for Wine's (its wlanapi has no WLAN service behind it).
export WINEPREFIX="$prefix/prefix" WINEDEBUG=-all WINE="$wine"
export WINEDLLOVERRIDES="mscoree,mshtml=;wlanapi,ping.exe,tracert.exe,nslookup.exe,netsh.exe=n"
export TARVO_E2E="$e2e" TARVO_ROOT="$root" TARVO_BINARY="$out/src/main/tarvo-service.exe" LOGS="$prefix"
export TARVO_WIN_FAKES="${TARVO_WIN_FAKES:-$out/tests/e2e/fakes/windows}" TARVO_UNIT_COUNT="${#programs[@]}"
# One namespace for the whole run: the prefix is made once (about 10 s) and
# every program then starts quickly.
unshare -rn bash -s -- "${programs[@]}" "$@" <<'INNER'
set -u
ip link set lo up
# Its own output (a dump of what a killed program left behind, at exit) is Wine's
# business, not the tests'.
"$(dirname "$WINE")/wineserver" -p 600 2>> "$LOGS/wineserver.log" || exit 1
"$WINE" wineboot -i >/dev/null 2>&1
if [ "$TARVO_E2E" = 1 ]; then
  # The tests' own Wi-Fi API (answering from the file %TARVO_FAKE_WLAN% names) and
  # fake tools (driven from %FAKE_TOOLS_DIR%) in the prefix's system directory,
  # where the program takes them from, in place of Wine's.
  sys32="$WINEPREFIX/drive_c/windows/system32"
  for f in wlanapi.dll ping.exe tracert.exe nslookup.exe netsh.exe; do
    cp "$TARVO_WIN_FAKES/$f" "$sys32/$f" || exit 1
  done
fi
failed=0; passed=0
programs=("${@:1:$TARVO_UNIT_COUNT}")
shift "$TARVO_UNIT_COUNT"
# A hang fails its program instead of holding up the whole run.
run_one() {  # log program [gtest arguments]
  local log="$1"; shift
  timeout 300 "$WINE" "$@" --gtest_brief=1 >> "$log" 2>&1
}
for p in "${programs[@]}"; do
  name="$(basename "$p" .exe)"
  log="$LOGS/$name.log"
  : > "$log"
  ok=1
  run_one "$log" "$p" || ok=0
  if [ "$ok" = 1 ]; then
    passed=$((passed + 1)); echo "PASS $name ($(grep -Eo 'PASSED  \] [0-9]+' "$log" | awk '{ n += $3 } END { print n }') tests)"
  else
    failed=$((failed + 1)); echo "FAIL $name"; cat "$log"
  fi
done
[ "$TARVO_UNIT_COUNT" = 0 ] || echo "unit-test programs under Wine: $passed passed, $failed failed"
rc=0
[ "$failed" -eq 0 ] || rc=1
if [ "$TARVO_E2E" = 1 ]; then
  cd "$TARVO_ROOT" && TARVO_WINE=1 /usr/bin/python3 -m pytest -q -p no:cacheprovider -rs "$@" || rc=1
fi
"$(dirname "$WINE")/wineserver" -k
exit $rc
INNER
rc=$?
[ "$mixed" = 0 ] || rc=1
exit $rc

#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit tests (ctest), the
# threaded unit tests again under TSan, short fuzz runs, the end-to-end suite under
# ASan+UBSan in a private network namespace, and, as root, the lab suite in its own
# namespaces.
set -uo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
cd "$root"
# Each stage line carries the time since the start, to keep the CI budget in view.
step() { echo; echo "==== $* ==== (at $((SECONDS / 60)) min $((SECONDS % 60)) s)"; }
step "install packages"
"$root/scripts/install-deps.sh" || exit 1
step "build"
"$root/scripts/build.sh" || exit 1
step "ASan+UBSan build of the service (for the end-to-end suite)"
"$root/scripts/sanitize.sh" build || exit 1

failed=0

step "unit tests"
ctest --test-dir "$root/build" --output-on-failure -j2 || failed=1

# Its own build in build-tsan/ (about 7 minutes cold on 2 shared cores, seconds to
# run); TARVO_TSAN=0 skips it.
if [ "${TARVO_TSAN:-1}" != 0 ]; then
  step "threaded unit tests under ThreadSanitizer"
  "$root/scripts/sanitize.sh" tsan || failed=1
else
  step "ThreadSanitizer stage skipped (TARVO_TSAN=0)"
fi

step "fuzz targets (short runs)"
"$root/scripts/fuzz.sh" || failed=1

step "end-to-end tests (ASan+UBSan build, private network namespace)"
"$root/scripts/sanitize.sh" e2e || failed=1

# The Windows program: cross-built with mingw-w64, then tested under Wine inside its
# own network namespace. The cross build needs only the CPU while the package and
# lab stages mostly wait on their daemons and timers, so it runs beside them in
# the background (its output goes to build-win.log, shown when it fails).
# TARVO_WINDOWS=0 skips it. The targets: every unit-test program
# (scripts/test-windows.sh runs each unit_*.exe it finds), tarvo-service.exe for the
# e2e suite and the Windows archive (scripts/package-windows.sh), and the fake
# Windows tools the diagnostics tests start.
WINDOWS_TARGETS="tarvo-service e2e_fakes unit_autoscan unit_cloud unit_core unit_dashboard unit_db unit_diagnostics unit_fingerprint unit_http unit_mdns unit_notify unit_platform unit_scanner unit_speedtest unit_ssdp unit_vulnerability"
windows="${TARVO_WINDOWS:-1}"
win_log="$root/build-win.log"
if [ "$windows" != 0 ]; then
  step "Windows program: cross build started in the background (build-win.log)"
  # shellcheck disable=SC2086
  { "$root/scripts/install-deps.sh" "$root/scripts/packages-windows.txt" &&
    "$root/scripts/build-windows.sh" $WINDOWS_TARGETS; } > "$win_log" 2>&1 &
  win_build=$!
fi

step "package (.deb: contents, lintian, user unit, unpacked binary)"
"$root/scripts/package.sh" || failed=1

# The lab suite builds a LAN of namespaces with real daemons and needs root; as
# root it always runs (TARVO_LAB=0 skips it). Without root it cannot run at all.
if [ "$(id -u)" -eq 0 ] && [ "${TARVO_LAB:-1}" != 0 ]; then
  step "lab tests (simulated LAN in network namespaces)"
  /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/lab || failed=1
elif [ "$(id -u)" -ne 0 ]; then
  step "lab tests not run (they need root)"
else
  step "lab tests skipped (TARVO_LAB=0)"
fi

if [ "$windows" != 0 ]; then
  step "Windows program: waiting for the cross build"
  if wait "$win_build"; then
    tail -n 1 "$win_log"
    step "Windows program: unit tests and end-to-end suite under Wine (private network namespace)"
    "$root/scripts/test-windows.sh" --e2e || failed=1
    "$root/scripts/package-windows.sh" || failed=1
  else
    tail -n 60 "$win_log"
    echo "Windows cross build FAILED"
    failed=1
  fi
else
  step "Windows stages skipped (TARVO_WINDOWS=0)"
fi

step "done"
if [ "$failed" -ne 0 ]; then echo "SOME TESTS FAILED"; exit 1; fi
echo "ALL TESTS PASSED"

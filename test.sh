#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit tests (ctest), short
# fuzz runs, the end-to-end suite under ASan+UBSan in a private network namespace,
# and, as root, the lab suite in its own namespaces.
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

step "fuzz targets (short runs)"
"$root/scripts/fuzz.sh" || failed=1

step "end-to-end tests (ASan+UBSan build, private network namespace)"
"$root/scripts/sanitize.sh" e2e || failed=1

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

# The Windows program: cross-built with mingw-w64 and tested under Wine inside its
# own network namespace: the unit-test programs, then the whole end-to-end suite
# against tarvo-service.exe (about 5 minutes under Wine). TARVO_WINDOWS=0 skips it.
# The unit-test programs known to pass under Wine; the other modules' programs
# are run by hand with scripts/build-windows.sh and scripts/test-windows.sh.
WINDOWS_TARGETS="unit_core unit_db unit_fingerprint unit_http unit_mdns unit_ssdp unit_speedtest unit_vulnerability"
if [ "${TARVO_WINDOWS:-1}" != 0 ]; then
  step "Windows program: cross build, unit tests and end-to-end suite under Wine (private network namespace)"
  if "$root/scripts/install-deps.sh" "$root/scripts/packages-windows.txt" &&
     "$root/scripts/build-windows.sh" $WINDOWS_TARGETS tarvo-service e2e_fakes; then
    "$root/scripts/test-windows.sh" --e2e || failed=1
  else
    failed=1
  fi
else
  step "Windows stages skipped (TARVO_WINDOWS=0)"
fi

step "done"
if [ "$failed" -ne 0 ]; then echo "SOME TESTS FAILED"; exit 1; fi
echo "ALL TESTS PASSED"

#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: unit tests (ctest), the
# threaded unit tests again under TSan, short fuzz runs, the end-to-end suite under
# ASan+UBSan in a private network namespace, the package, as root the lab suite in
# its own namespaces, and the Windows program under Wine.
#
# Five builds (plain, ASan+UBSan, TSan, fuzz, Windows) cost most of the time, and
# most test stages only wait on daemons, timers and Wine. So the builds run in the
# background, niced, as soon as what they need is there, and each test stage starts
# as soon as its own build is done: the lab, package and unit stages need only the
# plain build and run while the others compile. docs/testing.md has the schedule.
set -uo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
cd "$root"
# Each stage line carries the time since the start, to keep the CI budget in view.
step() { echo; echo "==== $* ==== (at $((SECONDS / 60)) min $((SECONDS % 60)) s)"; }
# Parallel compiles per build; the background builds are niced, so the foreground
# stages keep their CPU.
jobs="${TARVO_JOBS:-$(nproc)}"
logs="$root/build-logs"
mkdir -p "$logs"
rm -f "$logs"/*.rc
# A stop half-way (a failed plain build, Ctrl+C) ends the builds still running.
trap 'kill $(jobs -p) 2>/dev/null' EXIT

# background NAME COMMAND...: runs COMMAND with its output in build-logs/NAME.log and
# its exit status in build-logs/NAME.rc when it ends.
background() {
  local name="$1"; shift
  { "$@" > "$logs/$name.log" 2>&1; echo $? > "$logs/$name.rc"; } &
}
# await NAME [CHAIN]: waits for a background build (one step of CHAIN's); false (its
# log's tail shown) if it failed or its chain ended without it.
await() {
  local name="$1" chain="${2:-$1}"
  while [ ! -s "$logs/$name.rc" ]; do
    if [ -s "$logs/$chain.rc" ] && [ ! -s "$logs/$name.rc" ]; then
      echo "$name build never ran (build-logs/$chain.log)"; return 1
    fi
    sleep 2
  done
  if [ "$(cat "$logs/$name.rc")" = 0 ]; then
    echo "$name build done ($(tail -n 1 "$logs/$name.log"))"
    return 0
  fi
  tail -n 60 "$logs/$name.log"
  echo "$name build FAILED (build-logs/$name.log)"
  return 1
}

step "install packages"
"$root/scripts/install-deps.sh" || exit 1

# The Windows program: cross-built with mingw-w64, then tested under Wine inside its
# own network namespace. Its install (Wine, the cross compiler) and build start
# first, beside everything else. TARVO_WINDOWS=0 skips it. The targets: every
# unit-test program (scripts/test-windows.sh runs each unit_*.exe it finds),
# tarvo-service.exe for the e2e suite and the Windows archive
# (scripts/package-windows.sh), and the fake Windows tools the diagnostics tests start.
WINDOWS_TARGETS="tarvo-service e2e_fakes unit_access unit_app unit_autoscan unit_cloud unit_core unit_dashboard unit_db unit_diagnostics unit_fingerprint unit_http unit_mdns unit_notify unit_platform unit_scanner unit_speedtest unit_ssdp unit_vulnerability"
windows="${TARVO_WINDOWS:-1}"
if [ "$windows" != 0 ]; then
  step "Windows program: install and cross build started in the background (build-logs/windows.log)"
  windows_build() {
    # shellcheck disable=SC2086
    "$root/scripts/install-deps.sh" "$root/scripts/packages-windows.txt" &&
      TARVO_JOBS="$jobs" "$root/scripts/build-windows.sh" $WINDOWS_TARGETS
  }
  background windows windows_build
fi

step "build"
TARVO_JOBS="$jobs" "$root/scripts/build.sh" || exit 1

# The sanitizer and fuzz builds, one after another in the background, in the order
# their stages come below.
step "ASan+UBSan, TSan and fuzz builds started in the background (build-logs/)"
tsan="${TARVO_TSAN:-1}"
check_builds() {
  # step_of NAME COMMAND...: one build of the chain, with its own log and status.
  step_of() { local n="$1"; shift; TARVO_JOBS="$jobs" "$@" > "$logs/$n.log" 2>&1; echo $? > "$logs/$n.rc"; }
  step_of asan "$root/scripts/sanitize.sh" build
  [ "$tsan" = 0 ] || step_of tsan "$root/scripts/sanitize.sh" tsan-build
  step_of fuzz "$root/scripts/fuzz.sh" --build
}
background checks check_builds

failed=0
# TARVO_BUILDS_ONLY=1: the builds alone, in the same schedule (bench/ci_builds.sh
# times them).
if [ "${TARVO_BUILDS_ONLY:-0}" = 1 ]; then
  for b in asan tsan fuzz; do
    [ "$b" = tsan ] && [ "$tsan" = 0 ] && continue
    await "$b" checks || failed=1
    step "$b build ended"
  done
  if [ "$windows" != 0 ]; then await windows || failed=1; step "windows build ended"; fi
  wait
  step "builds done"
  exit "$failed"
fi

step "unit tests"
ctest --test-dir "$root/build" --output-on-failure -j2 || failed=1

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

step "end-to-end tests (ASan+UBSan build, private network namespace)"
if await asan checks; then
  "$root/scripts/sanitize.sh" e2e || failed=1
else
  failed=1
fi

# Its own build in build-tsan/ (seconds to run); TARVO_TSAN=0 skips it.
if [ "$tsan" != 0 ]; then
  step "threaded unit tests under ThreadSanitizer"
  if await tsan checks; then "$root/scripts/sanitize.sh" tsan-run || failed=1; else failed=1; fi
else
  step "ThreadSanitizer stage skipped (TARVO_TSAN=0)"
fi

step "fuzz targets (short runs)"
if await fuzz checks; then "$root/scripts/fuzz.sh" || failed=1; else failed=1; fi

if [ "$windows" != 0 ]; then
  step "Windows program: waiting for the cross build"
  if await windows; then
    step "Windows program: unit tests and end-to-end suite under Wine (private network namespace)"
    "$root/scripts/test-windows.sh" --e2e || failed=1
    "$root/scripts/package-windows.sh" || failed=1
  else
    echo "Windows cross build FAILED"
    failed=1
  fi
else
  step "Windows stages skipped (TARVO_WINDOWS=0)"
fi
wait

step "done"
if [ "$failed" -ne 0 ]; then echo "SOME TESTS FAILED"; exit 1; fi
echo "ALL TESTS PASSED"

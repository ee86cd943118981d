#!/usr/bin/env bash
# Sanitizer builds and the tests run in them, one stage per argument:
#   build  build-asan/ (g++ ASan+UBSan: the service)
#   tsan   build-tsan/ (g++ TSan: only the unit tests that run threads), and runs them
#          (tsan-build and tsan-run are its two halves, for test.sh to build early)
#   e2e    the end-to-end suite against build-asan's service, inside unshare -rn
# Any sanitizer report fails its stage. TARVO_JOBS sets the parallel compiles (default 2).
# The builds are niced: test.sh runs them beside test stages that must keep their pace.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR=1
# The unit tests whose code runs on more than one thread: async helpers and the store
# pool, store concurrency, the auto-scan loop, the cloud client, the key file race, the
# tool runner (a child it gives up on is reaped on the blocking pool).
tsan_tests="unit_core unit_db unit_autoscan unit_cloud unit_platform unit_diagnostics"
# Leak checking stays on: LSan runs at exit, so it checks the service's runs that end
# on their own (help, usage errors). A running service is killed by a signal it does
# not handle and is never checked for leaks: it has no shutdown whose leaks would matter.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}"

# -O1 with line tables only: each build costs about half what it does at -O2 -g, the
# sanitizers still see every access (they instrument what the optimiser keeps), and
# their reports still name file and line.
light="-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"

configure() {  # dir sanitizers [cmake options]
  cmake -S "$root" -B "$root/$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARVO_SANITIZE="$2" "${@:3}" >/dev/null
}

jobs="${TARVO_JOBS:-2}"
tsan_build() {
  # shellcheck disable=SC2086
  configure build-tsan thread "$light" && nice -n 10 ninja -j"$jobs" -C "$root/build-tsan" $tsan_tests
}
tsan_run() {
  local rc=0
  for t in $tsan_tests; do
    "$root/build-tsan/tests/unit/$t" --gtest_brief=1 || { echo "$t: FAILED under TSan"; rc=1; }
  done
  return $rc
}

status=0
for stage in "$@"; do
  case "$stage" in
    build)
      configure build-asan address,undefined -DTARVO_TESTS=OFF "$light" &&
        nice -n 10 ninja -j"$jobs" -C "$root/build-asan" tarvo-service || status=1
      ;;
    tsan) { tsan_build && tsan_run; } || status=1 ;;
    tsan-build) tsan_build || status=1 ;;
    tsan-run) tsan_run || status=1 ;;
    e2e)
      # unshare -rn: a new user and network namespace with only loopback.
      TARVO_BINARY="$root/build-asan/src/main/tarvo-service" unshare -rn sh -c \
        'ip link set lo up && exec /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/e2e' || status=1
      ;;
    *) echo "unknown stage: $stage"; exit 2 ;;
  esac
done
exit $status

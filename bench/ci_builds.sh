#!/usr/bin/env bash
# Times test.sh's five builds from cold, in their test.sh schedule and nothing else:
# a fresh clone of the committed HEAD in a scratch folder, ccache off, new build
# folders. Prints each build's end (minutes since the start), the total, the CPU time
# the builds took and the load before and after (on a shared machine the wall times
# are inflated by the others' work; the CPU time much less so).
#   bench/ci_builds.sh            every core
#   bench/ci_builds.sh 0,1        only these cores (taskset), as on a 2-core machine
# The Windows dependencies come from Debian's source packages (scripts/windows-deps.sh);
# TARVO_WIN_DEPS_FROM=DIR copies a prepared build-win/deps instead of fetching again.
set -uo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cpus="${1:-}"
scratch="$(mktemp -d /tmp/tarvo-ci-builds.XXXXXX)"
git clone -q "$root" "$scratch/src" || exit 1
cd "$scratch/src" || exit 1
if [ -n "${TARVO_WIN_DEPS_FROM:-}" ]; then mkdir -p build-win && cp -a "$TARVO_WIN_DEPS_FROM" build-win/deps; fi
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")
echo "commit $(git rev-parse --short HEAD), cores $("${pin[@]}" nproc), load before $(cut -d' ' -f1-3 /proc/loadavg)"
/usr/bin/time -f "wall %e s, CPU user %U s + sys %S s" -o "$scratch/time.txt" \
  "${pin[@]}" env CCACHE_DISABLE=1 TARVO_BUILDS_ONLY=1 ./test.sh > "$scratch/test.log" 2>&1
rc=$?
grep '^====' "$scratch/test.log"
echo "exit $rc; $(cat "$scratch/time.txt"); load after $(cut -d' ' -f1-3 /proc/loadavg)"
echo "logs: $scratch/src/build-logs/ and $scratch/test.log"

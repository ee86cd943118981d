#!/usr/bin/env bash
# Configures and builds into build/ (Release with debug info, warnings on).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# Paths relative to the checkout, so clones in other folders share ccache entries.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR=1
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
# TARVO_JOBS caps the parallel compiles (several checkouts building at once).
ninja -C "$root/build" ${TARVO_JOBS:+-j"$TARVO_JOBS"}

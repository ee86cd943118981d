#!/usr/bin/env bash
# Cross-builds the Windows program and its unit-test programs into build-win/
# (static .exe files, nothing beside them). Extra arguments are ninja targets.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/build-win"
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR=1
"$root/scripts/windows-deps.sh" "$out/deps"
cmake -S "$root" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DTARVO_WIN_DEPS="$out/deps" >/dev/null
nice -n 10 ninja -C "$out" -j"${TARVO_JOBS:-2}" "$@"

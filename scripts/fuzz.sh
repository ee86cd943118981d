#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 16 and runs each for a few seconds.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
secs="${TARVO_FUZZ_SECONDS:-5}"
command -v clang++-16 >/dev/null || { echo "clang++-16 missing"; exit 1; }
CC=clang-16 CXX=clang++-16 cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARVO_FUZZ=ON -DTARVO_TESTS=OFF >/dev/null
targets=$(cd "$root/tests/fuzz" && ls fuzz_*.cpp 2>/dev/null | sed 's/\.cpp$//')
[ -n "$targets" ] || { echo "no fuzz targets"; exit 0; }
# shellcheck disable=SC2086
ninja -C "$root/build-fuzz" $targets
status=0
for t in $targets; do
  corpus="$root/build-fuzz/corpus/$t"
  mkdir -p "$corpus"
  seeds="$root/tests/fuzz/corpus/$t"
  dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  if "$root/build-fuzz/tests/fuzz/$t" -max_total_time="$secs" -rss_limit_mb=1024 -artifact_prefix="$root/build-fuzz/" \
      "${dirs[@]}" >"$root/build-fuzz/$t.log" 2>&1; then
    echo "$t: ok ($(grep -Eo 'Done [0-9]+ runs' "$root/build-fuzz/$t.log" | tail -1))"
  else
    echo "$t: FAILED"; tail -30 "$root/build-fuzz/$t.log"; status=1
  fi
done
exit $status

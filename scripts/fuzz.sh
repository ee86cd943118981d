#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 16 and runs each for a few seconds
# (TARVO_FUZZ_SECONDS per target: 3600 before a release). Each run starts from the
# committed corpus, tests/fuzz/corpus/<target>/, and keeps what it finds in
# build-fuzz/corpus/<target>/; `scripts/fuzz.sh --merge` then adds to the committed
# corpus the found inputs that reach new coverage (-merge=1). `scripts/fuzz.sh --build`
# only builds them (test.sh builds early and runs later). TARVO_JOBS sets the parallel
# compiles (default 2); the build is niced.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
secs="${TARVO_FUZZ_SECONDS:-5}"
# As scripts/build.sh: worktrees share the ccache.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$root}" CCACHE_NOHASHDIR=1
merge=0 build_only=0
[ "${1:-}" = --merge ] && merge=1
[ "${1:-}" = --build ] && build_only=1
# The dictionary of the text format a target reads; binary formats have none.
dict_for() {
  case "$1" in
    fuzz_core_json | fuzz_cloud_records | fuzz_vulnerability_checks) echo json.dict ;;
    fuzz_diagnostics_*) echo tools.dict ;;
    fuzz_ssdp_reply | fuzz_fingerprint_banner) echo http.dict ;;
    fuzz_http_query) echo query.dict ;;
  esac
}
command -v clang++-16 >/dev/null || { echo "clang++-16 missing"; exit 1; }
# -O1 with line tables: half the compile time of -O2 -g, reports still name file and line.
CC=clang-16 CXX=clang++-16 cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DTARVO_FUZZ=ON -DTARVO_TESTS=OFF >/dev/null
targets=$(cd "$root/tests/fuzz" && ls fuzz_*.cpp 2>/dev/null | sed 's/\.cpp$//')
[ -n "$targets" ] || { echo "no fuzz targets"; exit 0; }
# shellcheck disable=SC2086
nice -n 10 ninja -j"${TARVO_JOBS:-2}" -C "$root/build-fuzz" $targets
[ "$build_only" = 1 ] && exit 0
status=0
for t in $targets; do
  corpus="$root/build-fuzz/corpus/$t"
  mkdir -p "$corpus"
  seeds="$root/tests/fuzz/corpus/$t"
  dirs=("$corpus")
  [ -d "$seeds" ] && dirs+=("$seeds")
  opts=(-max_total_time="$secs" -timeout=10 -rss_limit_mb=1024 -artifact_prefix="$root/build-fuzz/")
  d="$(dict_for "$t")"
  [ -n "$d" ] && opts+=(-dict="$root/tests/fuzz/$d")
  if "$root/build-fuzz/tests/fuzz/$t" "${opts[@]}" "${dirs[@]}" >"$root/build-fuzz/$t.log" 2>&1; then
    echo "$t: ok ($(grep -Eo 'Done [0-9]+ runs' "$root/build-fuzz/$t.log" | tail -1))"
  else
    echo "$t: FAILED"; tail -30 "$root/build-fuzz/$t.log"; status=1; continue
  fi
  if [ "$merge" = 1 ]; then
    # The named seeds stay; of what the runs found, only inputs that reach code they
    # do not are added (edges only: with hit counts a 5 s run keeps ~2.5x the files).
    mkdir -p "$seeds"
    "$root/build-fuzz/tests/fuzz/$t" -merge=1 -use_counters=0 -timeout=10 -rss_limit_mb=1024 "$seeds" "$corpus" \
      >"$root/build-fuzz/$t.merge.log" 2>&1 || { echo "$t: merge FAILED"; status=1; continue; }
    echo "$t: corpus $(ls "$seeds" | wc -l) files, $(cat "$seeds"/* | wc -c) bytes"
  fi
done
exit $status

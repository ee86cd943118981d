#!/usr/bin/env bash
# API benchmark: installs what is missing, builds the service (Release) and the Go
# peers, then runs api_bench.py in a private network namespace.
#   BUILD_DIR     service build folder (default build-bench); TARVO_BINARY skips the build
#   BENCH_SECONDS wrk run length (10), BENCH_ROUNDS interleaved rounds (3), BENCH_IDLE idle window (30)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/.." && pwd)"

# Packages, with daemons forbidden to start on install.
"$root/scripts/install-deps.sh" "$here/packages.txt"

if [ -z "${TARVO_BINARY:-}" ]; then
  "$root/scripts/install-deps.sh"
  build="${BUILD_DIR:-$root/build-bench}"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  ninja -C "$build" -j2 tarvo-service
  TARVO_BINARY="$build/src/main/tarvo-service"
fi

# The Go peers, in GOPATH mode against Debian's packaged sources.
gowork="$(mktemp -d /tmp/tarvo-bench-go.XXXXXX)"
trap 'rm -rf "$gowork"' EXIT
for peer in status devices; do
  (cd "$here/peers" && GO111MODULE=off GOPATH="/usr/share/gocode:$gowork" GOCACHE="${BENCH_GOCACHE:-$gowork/cache}" \
    go build -o "$gowork/$peer-peer" "./$peer")
done

# Root: a bare network namespace. Otherwise a user namespace too, where nginx
# cannot switch users and so runs as a single process.
if [ "$(id -u)" -eq 0 ]; then ns=(unshare -n); else ns=(unshare -rn); export BENCH_NGINX_SINGLE=1; fi
"${ns[@]}" sh -c 'ip link set lo up && exec /usr/bin/python3 "$0" --service "$1" --peers "$2"' \
  "$here/api_bench.py" "$TARVO_BINARY" "$gowork"

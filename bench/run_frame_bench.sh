#!/usr/bin/env bash
# The frame benchmark (frame_bench.py) inside a private network namespace.
#   TARVO_BINARY   service binary (default build/src/main/tarvo-service); give
#                  BEFORE=path too to run an older build beside it
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
bin="${TARVO_BINARY:-$here/../build/src/main/tarvo-service}"
args=(--service "after=$bin")
if [ -n "${BEFORE:-}" ]; then args=(--service "before=$BEFORE" "${args[@]}"); fi
if [ "$(id -u)" -eq 0 ]; then ns=(unshare -n); else ns=(unshare -rn); fi
"${ns[@]}" sh -c 'ip link set lo up && ulimit -n 4096 && exec /usr/bin/python3 "$@"' sh "$here/frame_bench.py" \
  "${args[@]}" "$@"

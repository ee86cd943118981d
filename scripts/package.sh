#!/usr/bin/env bash
# Packs the build tree into the .deb (cpack in build/, no second compile) and
# tests the package. The tests start the unpacked binary, so they run in a new
# network namespace with only loopback.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
(cd "$root/build" && cpack -G DEB >/dev/null)
cd "$root"
exec unshare -rn sh -c 'ip link set lo up && exec /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/package'

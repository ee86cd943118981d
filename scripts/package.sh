#!/usr/bin/env bash
# Packs the build tree into the .deb (cpack in build/, no second compile) and
# tests the package. The tests start the unpacked binary, so they run in a new
# network namespace with only loopback.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
(cd "$root/build" && cpack -G DEB >/dev/null)
cd "$root"
# As root, only a new network namespace: the ping test needs real root to run the
# service as another user. Otherwise a user namespace makes the network one.
ns=(unshare -rn)
[ "$(id -u)" -eq 0 ] && ns=(unshare -n)
exec "${ns[@]}" sh -c 'ip link set lo up && exec /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/package'

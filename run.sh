#!/usr/bin/env bash
# Installs what is missing, builds, and starts the service on its defaults
# (tarvo.db in the working directory, port 48081) with the web dashboard on.
# Extra arguments go to the service.
set -euo pipefail
root="$(cd "$(dirname "$0")" && pwd)"
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
exec "$root/build/src/main/tarvo-service" --dashboard --friendly-names "$@"

#!/usr/bin/env bash
# Installs what is missing, builds, sets the machine root ./var up, and runs the main job:
# the firewall service in its console host against the stand-in firewall core.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
"$top/scripts/build.sh"
export PTX_ROOT=${PTX_ROOT:-$top/var}
mkdir -p "$PTX_ROOT"
# The machine root set up as the maker's installer would, after every build (a second
# run brings files and values up to date).
"$top/build/platform/suite/setup/PtxSetup"

host="$top/build/src/service/PtxSvcHost"
if [ ! -x "$host" ]; then
  echo "run: the build is complete, but there is nothing to run yet:"
  echo "run: the firewall service and its console host are not built so far."
  exit 0
fi
exec "$host" "$@"

#!/usr/bin/env bash
# Installs what is missing, builds, sets the machine root ./var up, and runs the main job:
# the firewall service in its console host against the stand-in firewall core.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
# Only what the main job runs: no test program, no benchmark (CMake target ptx_main_job).
"$top/scripts/build.sh" --target ptx_main_job
export PTX_ROOT=${PTX_ROOT:-$top/var}
mkdir -p "$PTX_ROOT"
# The machine root set up as the maker's installer would, after every build (a second
# run brings files and values up to date).
"$top/build/platform/suite/setup/PtxSetup"
# The alert manager's default user presses each alert's default button after 2 s, unless
# the machine root has a script of its own (scripts/alerts.sh puts a person in its place).
alert_script="$PTX_ROOT/platform/alertmanager/script"
if [ ! -e "$alert_script" ]; then
  mkdir -p "$(dirname "$alert_script")"
  echo '* default 2000' >"$alert_script"
fi

# The shared service host's program in the foreground for its group "HvCoreSvc": it
# starts the firewall service "HvPTXSvc", prints each state change, the product's log as it
# is written (--log: warnings, errors and information; --log=N from level N on, 1 to 6;
# --log=0 none; arguments given to this script come after and win), a line each time the
# firewall core saves its tree (after each push, and at the stop), and stops the service
# on Ctrl-C or SIGTERM. Without the engine's library (its class) it says so and ends
# instead of running an empty service.
exec "$top/build/platform/suite/hvsvchost/HvSvHost" /HvCoreSvc --console HvPTXSvc \
  --needs-class "{83EEF1DB-16A2-426F-843D-85A5348337C1}" --log "$@"

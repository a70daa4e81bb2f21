#!/usr/bin/env bash
# Installs what is missing, builds, sets the machine root ./var up, and runs the main job:
# the reputation cloud's stand-in, and the firewall service in its console host against
# the stand-in firewall core.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
"$top/scripts/build.sh"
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

# The reputation cloud of the machine root: a stand-in on a free port of 127.0.0.1 that
# points the root's reputation client at itself (the client reaches it as the suite
# updater's proxy), answers from $PTX_ROOT/platform/reputation.table (made with examples
# on the first run; edit it while the job runs), prints each query it answers, and ends
# with this script (Ctrl-C is for the service: the cloud ends after it). The service starts
# after it, so that it finds the cloud's settings.
trap '' INT
exec {cloud}< <(exec "$top/build/platform/testing/LoopbackCloud" 2>&1)
cloud_pid=$!
trap - INT
forward_pid=""
stop_cloud() {
  kill "$cloud_pid" 2>/dev/null || true
  [ -n "$forward_pid" ] && wait "$forward_pid" 2>/dev/null || true
}
trap stop_cloud EXIT
IFS= read -r started <&"$cloud" || started=""
printf '%s\n' "$started"
case $started in
  "LoopbackCloud: the reputation cloud "*) ;;
  *) echo "run.sh: the reputation cloud did not start" >&2; exit 1 ;;
esac
cat <&"$cloud" &
forward_pid=$!

# The shared service host's program for its group "HvCoreSvc": it
# starts the firewall service "HvPTXSvc", prints each state change, the product's log as it
# is written (--log: warnings, errors and information; --log=N from level N on, 1 to 6;
# --log=0 none; arguments given to this script come after and win), a line each time the
# firewall core saves its tree (after each push, and at the stop) and one when the
# reputation SDK has started, and stops the service on Ctrl-C or SIGTERM. Without the
# engine's library (its class) it says so and ends instead of running an empty service.
# It runs in the background of this script, which hands it Ctrl-C and SIGTERM and waits
# for it, so that the cloud stops after the service.
"$top/build/platform/suite/hvsvchost/HvSvHost" /HvCoreSvc --console HvPTXSvc \
  --needs-class "{83EEF1DB-16A2-426F-843D-85A5348337C1}" --log "$@" &
host_pid=$!
trap 'kill -INT "$host_pid" 2>/dev/null || true' INT
trap 'kill -TERM "$host_pid" 2>/dev/null || true' TERM
status=0
while :; do
  wait "$host_pid" && status=0 || status=$?
  kill -0 "$host_pid" 2>/dev/null || break
done
exit "$status"

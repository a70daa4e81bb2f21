#!/usr/bin/env bash
# Asks the running main job (scripts/run.sh) about a program, as the firewall core does for
# a program it has not seen: "scripts/ask.sh 'C:\Apps\tool.exe' [REMOTE]" raises an
# outbound connection of that program (to REMOTE, an IPv4 address, on port 443), with the
# program's MD5 (of its file under the machine root, when there is one). The alert program
# shows the question through the alert manager: its default user answers after 2 s, or a
# person at scripts/alerts.sh does; the remote address is rated by the reputation cloud.
# The MD5, the verdict, the program's rule and REMOTE's rules in the core's tree are
# printed ("SYSTEM" is a program that always has a rule: only REMOTE is decided). Same
# machine root as scripts/run.sh (PTX_ROOT, default ./var).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export PTX_ROOT=${PTX_ROOT:-$top/var}
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: scripts/ask.sh PROGRAM [REMOTE]" >&2
  exit 2
fi
exec "$top/build/platform/suite/firecore/FireCoreAsk" "$@"

#!/usr/bin/env bash
# Runs a person's script of the product's automation objects on the main job's machine
# root (scripts/run.sh; PTX_ROOT, default ./var), as the home platform's script host does:
#
#   scripts/api.sh CLASS [STATEMENT...]
#
# CLASS is a ProgID (FwCShim.FirewallSettings, PtxShm.TrafficMonitor) or a CLSID in braces
# ({AAC05D4F-D3FC-4D85-B706-55ECE9CE6DCA}: the API's configuration root;
# {01A3B960-21A7-4231-909E-7597D17EF4A5}: its application object); the object is "obj".
# Each statement is one argument: Name, Name(arg, ...), Name = arg, var.Name(...), or
# "for item in var" (the statements after it run per item). An argument is a number, a
# "text", true, false, empty, null, nothing, {} (an object the callee fills), or a variable
# (passed by reference). Each statement is printed with its value, and the variables it
# set; the first failure prints its HRESULT and error information and ends the script
# (exit code 1; 2 for a statement that cannot be read).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
export PTX_ROOT=${PTX_ROOT:-$top/var}
if [ $# -lt 1 ]; then
  echo "usage: scripts/api.sh CLASS [STATEMENT...]" >&2
  exit 2
fi
exec "$top/build/platform/com/script_host/ScriptHost" "$@"

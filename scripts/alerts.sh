#!/usr/bin/env bash
# Puts a person in the place of the alert manager's scripted user of a machine root
# (PTX_ROOT, default ./var): each alert the manager shows is printed here (title, texts,
# buttons) and the typed choice (a button id, "dismiss" or "fail") is its answer. The
# root's script is given back when this ends (Ctrl-C).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
root=${PTX_ROOT:-$top/var}
folder="$root/platform/alertmanager"
script="$folder/script"
ask="$folder/ask"
answer="$folder/answer"
mkdir -p "$folder"

saved=""
[ -e "$script" ] && saved=$(cat "$script")
restore() {
  if [ -n "$saved" ]; then printf '%s\n' "$saved" >"$script"; else rm -f "$script"; fi
}
trap restore EXIT
trap 'exit 130' INT TERM
echo '* ask' >"$script"
echo "Answering the alerts of $root (Ctrl-C ends)."

shown=""
while true; do
  if [ -e "$ask" ]; then
    current=$(cat "$ask")
    if [ "$current" != "$shown" ]; then
      shown=$current
      printf '\n%s\n' "$current"
      read -r -p 'choice> ' choice
      printf '%s\n' "$choice" >"$answer.tmp" && mv "$answer.tmp" "$answer"
    fi
  else
    shown=""
  fi
  sleep 0.2
done

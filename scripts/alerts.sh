#!/usr/bin/env bash
# Puts a person in the place of the alert manager's scripted user of a machine root
# (PTX_ROOT, default ./var): each alert the manager shows is printed here as plain text,
# with a line per button it offers ("[1] Allow always"). The answer is the id of one of
# those buttons, or "dismiss" to close the alert without an answer; anything else is asked
# again. The root's script is given back when this ends (Ctrl-C).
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

# The ids of the buttons an alert's text lists, one per line ("  [<id>] <text>").
buttons_of() { printf '%s\n' "$1" | sed -n 's/^  \[\(.*\)\] .*$/\1/p'; }

shown=""
while true; do
  current=""
  [ -e "$ask" ] && current=$(cat "$ask" 2>/dev/null || true)
  if [ -n "$current" ] && [ "$current" != "$shown" ]; then
    shown=$current
    printf '\n%s\n' "$current"
    mapfile -t buttons < <(buttons_of "$current")
    offered=$(IFS=,; echo "${buttons[*]}" | sed 's/,/, /g')
    while true; do
      read -r -p "choice (${offered:+$offered or }dismiss)> " choice
      valid=false
      [ "$choice" = dismiss ] && valid=true
      for button in "${buttons[@]}"; do [ "$choice" = "$button" ] && valid=true; done
      $valid && break
      echo "\"$choice\" is no button of this alert."
    done
    if [ "$(cat "$ask" 2>/dev/null || true)" != "$shown" ]; then
      echo "(too late: that alert is no longer shown)"
      continue
    fi
    printf '%s\n' "$choice" >"$answer.tmp" && mv "$answer.tmp" "$answer"
  elif [ -z "$current" ]; then
    shown=""
  fi
  sleep 0.2
done

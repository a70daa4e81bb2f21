#!/usr/bin/env bash
# Installs every distribution package the build and the tests need.
# Idempotent and quiet when everything is present; runs apt-get update only when
# something is missing.
set -euo pipefail

packages=(
  build-essential libc6-dev cmake ninja-build pkg-config python3 ccache mold
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libssl-dev libsqlite3-dev zlib1g-dev
  rapidjson-dev libpugixml-dev libpcre2-dev uthash-dev
  libkrb5-dev gss-ntlmssp libcairo2-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "deps: installing ${missing[*]}"
sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

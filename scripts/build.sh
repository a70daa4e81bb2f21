#!/usr/bin/env bash
# Builds the project into build/ (or $PTX_BUILD_DIR) with all cores.
# PTX_SANITIZE=ON builds with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
sanitize=${PTX_SANITIZE:-OFF}
build_dir=${PTX_BUILD_DIR:-$top/build}
[ "$sanitize" = ON ] && build_dir=${PTX_BUILD_DIR:-$top/build-asan}

cmake -S "$top" -B "$build_dir" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPTX_SANITIZE="$sanitize" \
  ${PTX_CMAKE_ARGS:-} >/dev/null
cmake --build "$build_dir" -j "$(nproc)" "$@"

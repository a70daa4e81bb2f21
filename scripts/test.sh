#!/usr/bin/env bash
# Installs what is missing, builds with sanitizers and runs every test in parallel.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
export PTX_SANITIZE=ON
"$top/scripts/build.sh"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
cd "${PTX_BUILD_DIR:-$top/build-asan}"
ctest -j "$(nproc)" --output-on-failure "$@"

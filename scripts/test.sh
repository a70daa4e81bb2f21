#!/usr/bin/env bash
# Installs what is missing, builds with sanitizers and runs every test in parallel; then runs
# the tests labelled "tsan" (the SDK's lock, thread and queue tests, the stand-in firewall
# core's callbacks) under ThreadSanitizer.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/deps.sh"
export PTX_SANITIZE=ON
"$top/scripts/build.sh"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
(cd "${PTX_BUILD_DIR:-$top/build-asan}" && ctest -j "$(nproc)" --output-on-failure "$@")

tsan_dir="$top/build-tsan"
cmake -S "$top" -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPTX_SANITIZE=OFF -DPTX_TSAN=ON \
  -DPTX_BUILD_BENCH=OFF >/dev/null
cmake --build "$tsan_dir" -j "$(nproc)" --target ptx_reputation_sdk_tests ptx_firecore_tests
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
cd "$tsan_dir"
ctest -j "$(nproc)" --output-on-failure -L tsan

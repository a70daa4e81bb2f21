#!/usr/bin/env bash
# Installs what is missing, builds with sanitizers and runs every test in parallel; then runs
# the tests labelled "tsan" (the SDK's lock, thread and queue tests, the stand-in firewall
# core's callbacks, COM calls between processes, the automation API's items on several
# threads, named pipes, the message bus and its client under threads, the feedback library's
# events logged while its thread sends) under ThreadSanitizer.
# Prints how long each stage took.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
stage_start=$SECONDS
stage() {
  echo "test.sh: $1 took $((SECONDS - stage_start)) s"
  stage_start=$SECONDS
}
# CTest runs a test suite per process: the GoogleTest tests the passing run held, counted
# from the registration files that name them (<build dir> <file pattern> <what>).
passed() {
  echo "test.sh: $(find "$1" -name "$2" -exec grep -ho 'gtest_filter=[^]]*' {} + | tr ':' '\n' | wc -l) $3 tests passed"
}

"$top/scripts/deps.sh"
export PTX_SANITIZE=ON
# Benchmarks are run by hand from build/, never by the tests.
PTX_CMAKE_ARGS="-DPTX_BUILD_BENCH=OFF ${PTX_CMAKE_ARGS:-}" "$top/scripts/build.sh"
stage "the instrumented build"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
asan_dir=${PTX_BUILD_DIR:-$top/build-asan}
(cd "$asan_dir" && ctest -j "$(nproc)" --output-on-failure "$@")
[ $# -gt 0 ] || passed "$asan_dir" '*_suites.cmake' GoogleTest
stage "the tests"

tsan_dir="$top/build-tsan"
cmake -S "$top" -B "$tsan_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPTX_SANITIZE=OFF -DPTX_TSAN=ON \
  -DPTX_BUILD_BENCH=OFF >/dev/null
cmake --build "$tsan_dir" -j "$(nproc)" --target ptx_reputation_sdk_tests ptx_firecore_tests ptx_engine_tests ptx_com_tests \
  ptx_ptxapi_tests ptx_win32_tests ptx_messagebus_stand_in_tests ptx_messagebus_tests ptx_libfeedback_tests
stage "the ThreadSanitizer build"
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
(cd "$tsan_dir" && ctest -j "$(nproc)" --output-on-failure -L tsan)
passed "$tsan_dir" '*_tsan.suites.cmake' ThreadSanitizer
stage "the ThreadSanitizer tests"

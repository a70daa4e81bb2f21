#!/usr/bin/env bash
# Installs what is missing, builds with sanitizers and runs every test in parallel; then runs
# the tests labelled "tsan" (the SDK's lock, thread and queue tests, the stand-in firewall
# core's callbacks, COM calls between processes, the automation API's items on several
# threads, named pipes, the message bus and its client under threads, the feedback library's
# events logged while its thread sends) under ThreadSanitizer.
# Prints how long each stage took.
#
#   scripts/test.sh [ctest arguments]   the above (what CI runs)
#   scripts/test.sh --tsan-all          instead: every test program built under ThreadSanitizer
#                                       (build-tsan-all/) and the whole suite run there
#   --load N                            N busy loops share the cores the tests run on
#   --cores LIST                        the cores the tests run on (taskset's list, e.g. 6,7;
#                                       default: those this script may run on)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

tsan_all=0
load=0
cores=
while [ $# -gt 0 ]; do
  case "$1" in
    --tsan-all) tsan_all=1 ;;
    --load) load=$2; shift ;;
    --cores) cores=$2; shift ;;
    *) break ;;
  esac
  shift
done
[ -n "$cores" ] || cores=$(taskset -pc $$ | sed 's/.*: //')
core_count=$(taskset -c "$cores" nproc)

stage_start=$SECONDS
stage() {
  echo "test.sh: $1 took $((SECONDS - stage_start)) s"
  stage_start=$SECONDS
}
# CTest runs a test suite per process: the GoogleTest tests the passing run held, counted
# from the registration files that name them (<build dir> <file pattern> <what>).
# Tests registered alone with a label that the run left out (<build dir> <label>) are not counted.
passed() {
  local count left_out=0
  count=$(find "$1" -name "$2" -exec grep -ho 'gtest_filter=[^]]*' {} + | tr ':' '\n' | wc -l)
  [ -z "${4:-}" ] || left_out=$(cd "$1" && ctest -N -L "$4" | grep -c 'Test *#' || true)
  echo "test.sh: $((count - left_out)) $3 tests passed"
}

# The busy loops of --load, pinned to the tests' cores; they end with this script.
loops=()
stop_load() {
  for pid in "${loops[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${loops[@]}"; do wait "$pid" 2>/dev/null || true; done
  loops=()
}
start_load() {
  for _ in $(seq "$load"); do
    taskset -c "$cores" bash -c 'while :; do :; done' &
    loops+=($!)
  done
  [ "$load" -eq 0 ] || echo "test.sh: $load busy loops on cores $cores"
}
trap 'exit 130' INT TERM
# ctest on the tests' cores, beside the load: one test more than there are cores, since
# many tests spend part of their time waiting on the programs they start, and a core left
# idle meanwhile lengthens the run.
run_tests() {
  local dir=$1
  shift
  start_load
  local result=0
  (cd "$dir" && taskset -c "$cores" ctest -j "$((core_count + 1))" --output-on-failure "$@") || result=$?
  stop_load
  return $result
}

"$top/scripts/deps.sh"

# ThreadSanitizer: a forked child of a threaded test that starts threads itself (a server it
# runs, a channel it opens) is what the tests do on purpose; the reports the tool makes in
# error are suppressed in one file, each with its reason.
suppressions=$top/scripts/tsan.supp
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=$suppressions}
# ThreadSanitizer's reports go to files (tsan-reports/ in the run's folder once it ended), so
# that those of the programs the tests start are seen too (their standard error goes nowhere,
# and a program that stops at a report only shows as a server its clients lost); they are
# shown after the run, and any report fails it. The tool's other lines there are no report (a
# forked child that starts a thread may be told its id was a thread's of the parent).
# While the tests run, the reports are written into a folder of the temporary folder that
# every user may write (with the sticky bit, as /tmp), beside a copy of the suppressions:
# a test runs some programs as another user, who cannot enter a clone that lies in a folder
# only its owner may enter, and a program whose report file or suppressions the tool cannot
# open dies at once.
report_folder=
remove_report_folder() {
  [ -z "$report_folder" ] || rm -rf "$report_folder"
  report_folder=
}
trap 'stop_load; remove_report_folder' EXIT
run_tsan_tests() {
  local dir=$1
  shift
  local reports="$dir/tsan-reports" options=$TSAN_OPTIONS result=0
  report_folder=$(mktemp -d "${TMPDIR:-/tmp}/ptx-tsan-reports.XXXXXX")
  chmod 1777 "$report_folder"
  install -m 0644 "$suppressions" "$report_folder/tsan.supp"
  export TSAN_OPTIONS="${options/"suppressions=$suppressions"/suppressions=$report_folder/tsan.supp}:log_path=$report_folder/report"
  run_tests "$dir" "$@" || result=$?
  export TSAN_OPTIONS=$options
  rm -rf "$reports"
  mkdir -p "$reports"
  find "$report_folder" -maxdepth 1 -name 'report*' -exec mv {} "$reports/" \;
  remove_report_folder
  if grep -rqs '^SUMMARY: ThreadSanitizer' "$reports"; then
    echo "test.sh: ThreadSanitizer reports (of the tests and of the programs they started):"
    grep -rls '^SUMMARY: ThreadSanitizer' "$reports" | while IFS= read -r report; do cat "$report"; done
    result=1
  fi
  return $result
}
tsan_configure() {
  cmake -S "$top" -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPTX_SANITIZE=OFF -DPTX_TSAN=ON \
    -DPTX_BUILD_BENCH=OFF "${@:2}" >/dev/null
}

if [ "$tsan_all" -eq 1 ]; then
  # Every test under ThreadSanitizer, but those labelled not_under_tsan (their CMake files
  # say why).
  tsan_dir="$top/build-tsan-all"
  tsan_configure "$tsan_dir" -DPTX_TSAN_ALL=ON
  cmake --build "$tsan_dir" -j "$(nproc)"
  stage "the ThreadSanitizer build of every test"
  echo "test.sh: not run under ThreadSanitizer:"
  (cd "$tsan_dir" && ctest -N -L not_under_tsan | grep 'Test *#' || true)
  run_tsan_tests "$tsan_dir" -LE not_under_tsan "$@"
  [ $# -gt 0 ] || passed "$tsan_dir" '*_suites.cmake' ThreadSanitizer not_under_tsan
  stage "the whole suite under ThreadSanitizer"
  exit 0
fi

export PTX_SANITIZE=ON
# Benchmarks are run by hand from build/, never by the tests.
PTX_CMAKE_ARGS="-DPTX_BUILD_BENCH=OFF ${PTX_CMAKE_ARGS:-}" "$top/scripts/build.sh"
stage "the instrumented build"
# The leak check's hook on __tls_get_addr now and then records a bogus block of dynamic
# thread-local storage for the main thread, and the check at exit then crashes reading it
# ("Tracer caught signal 11", about one run in five of a program that loads libraries with
# thread-local variables): the hook is off.
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
asan_dir=${PTX_BUILD_DIR:-$top/build-asan}
# CTest starts the tests it knows to take longest first, from the times of the runs before
# (Testing/Temporary/CTestCostData.txt, which each run updates); without them it starts
# them in the order they were registered, and a long one may start last with nothing left
# to run beside it. A build tree that has none gets the times of a whole run on 2 cores
# (scripts/test-costs.txt, that run's cost file; tests it does not name start last).
costs="$asan_dir/Testing/Temporary/CTestCostData.txt"
if [ ! -e "$costs" ]; then
  mkdir -p "$(dirname "$costs")"
  cp "$top/scripts/test-costs.txt" "$costs"
fi
run_tests "$asan_dir" "$@"
[ $# -gt 0 ] || passed "$asan_dir" '*_suites.cmake' GoogleTest
stage "the tests"

tsan_dir="$top/build-tsan"
tsan_configure "$tsan_dir"
cmake --build "$tsan_dir" -j "$(nproc)" --target ptx_reputation_sdk_tests ptx_firecore_tests ptx_engine_tests ptx_com_tests \
  ptx_ptxapi_tests ptx_win32_tests ptx_messagebus_stand_in_tests ptx_messagebus_tests ptx_libfeedback_tests ptx_alert_tests \
  ptx_alert_road_tests ptx_uishim_tests ptx_module_tests
stage "the ThreadSanitizer build"
run_tsan_tests "$tsan_dir" -L tsan
passed "$tsan_dir" '*_tsan.suites.cmake' ThreadSanitizer
stage "the ThreadSanitizer tests"

# Included by the scripts the build runs (cmake -P) that start instrumented programs: they
# run with the options the tests give them (scripts/test.sh) unless the caller has its own.
if(NOT DEFINED ENV{ASAN_OPTIONS})
  set(ENV{ASAN_OPTIONS} "detect_leaks=1:abort_on_error=0:intercept_tls_get_addr=0")
endif()
if(NOT DEFINED ENV{UBSAN_OPTIONS})
  set(ENV{UBSAN_OPTIONS} "print_stacktrace=1:halt_on_error=1")
endif()

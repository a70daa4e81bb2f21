# Run after a test program is linked (see ptx_test_suites in PtxTargets.cmake): lists the
# program's tests and writes TEST_FILE, the CTest script that registers one CTest test per
# test suite, or per run of suites that follow each other until it holds GROUP tests.
# Starting a sanitized program costs about as much as a short test, so a suite runs in one
# process; the program's watchdog (PTX_TEST_TIMEOUT) still stops a test that hangs and
# names it. The LONG tests run alone, each with LONG_TIMEOUT; the APART tests run
# alone too, labelled APART_LABEL as well, so that a run can leave them out.
#
# Input: TEST_PROGRAM, TEST_FILE, WORKING_DIRECTORY, FILTER (GoogleTest filter of the tests
# to register), LONG (filter of the long ones, may be empty), APART (filter, may be empty)
# and APART_LABEL, PREFIX (of the CTest names), LABEL (may be empty), GROUP (tests a CTest
# test holds at least before the next suite starts another), TIMEOUT and LONG_TIMEOUT
# (seconds).
cmake_minimum_required(VERSION 3.25)

# The tests FILTER selects, as Suite.Test names in the program's order.
function(list_tests filter out)
  execute_process(COMMAND "${TEST_PROGRAM}" --gtest_list_tests "--gtest_filter=${filter}"
                  WORKING_DIRECTORY "${WORKING_DIRECTORY}" TIMEOUT 60
                  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TEST_PROGRAM} could not list its tests (${result}):\n${output}${errors}")
  endif()
  # Parameter comments ("# GetParam() = ...") may hold anything, list separators too.
  string(REGEX REPLACE "#[^\n]*" "" output "${output}")
  string(REPLACE "\n" ";" lines "${output}")
  set(tests)
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+)\\. *$")
      set(suite "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  ([^ ]+) *$")
      list(APPEND tests "${suite}.${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${tests}" PARENT_SCOPE)
endfunction()

function(register name filter timeout limit)
  set(properties "TIMEOUT ${timeout} ENVIRONMENT PTX_TEST_TIMEOUT=${limit}")
  set(labels ${LABEL} ${ARGN})
  if(labels)
    string(APPEND properties " LABELS [==[${labels}]==]")
  endif()
  string(APPEND script
         "add_test([==[${PREFIX}${name}]==] [==[${TEST_PROGRAM}]==] [==[--gtest_filter=${filter}]==])\n"
         "set_tests_properties([==[${PREFIX}${name}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKING_DIRECTORY}]==] "
         "${properties})\n")
  set(script "${script}" PARENT_SCOPE)
endfunction()

list_tests("${FILTER}" tests)
set(long_tests)
if(LONG)
  list_tests("${LONG}" long_tests)
endif()
set(apart_tests)
if(APART)
  list_tests("${APART}" apart_tests)
endif()

set(suites)
foreach(test IN LISTS tests)
  string(REGEX REPLACE "\\.[^.]*$" "" suite "${test}")
  if(test IN_LIST long_tests OR test IN_LIST apart_tests)
    continue()
  endif()
  if(NOT suite IN_LIST suites)
    list(APPEND suites "${suite}")
  endif()
  list(APPEND "suite ${suite}" "${test}")
endforeach()

set(script "# Written by PtxTestSuites.cmake from ${TEST_PROGRAM}\n")
# Suites that follow each other in the program share a CTest test (named by its suites,
# joined by ":") until it holds GROUP tests: a sanitized program's start costs about half a
# second of processor time, most of it the loader relocating the platform's libraries, which
# a suite of a few short tests would pay again and again.
set(group_suites)
set(group_tests)
set(group_timeout 0)
function(register_group)
  if(group_suites)
    list(JOIN group_suites ":" name)
    list(JOIN group_tests ":" filter)
    register("${name}" "${filter}" ${group_timeout} ${TIMEOUT})
    set(script "${script}" PARENT_SCOPE)
  endif()
endfunction()
foreach(suite IN LISTS suites)
  list(LENGTH "suite ${suite}" count)
  # The watchdog stops a hanging test; this only bounds what runs outside the tests.
  math(EXPR timeout "${count} * ${TIMEOUT}")
  if(timeout GREATER LONG_TIMEOUT)
    set(timeout ${LONG_TIMEOUT})
  endif()
  math(EXPR group_timeout "${group_timeout} + ${timeout} + ${TIMEOUT}")
  list(APPEND group_suites "${suite}")
  foreach(test IN LISTS "suite ${suite}")
    list(APPEND group_tests "${test}")
  endforeach()
  list(LENGTH group_tests held)
  if(held GREATER_EQUAL GROUP)
    register_group()
    set(group_suites)
    set(group_tests)
    set(group_timeout 0)
  endif()
endforeach()
register_group()
foreach(test IN LISTS tests)
  set(limit ${TIMEOUT})
  set(labels)
  if(test IN_LIST long_tests)
    set(limit ${LONG_TIMEOUT})
  endif()
  if(test IN_LIST apart_tests)
    set(labels ${APART_LABEL})
  elseif(NOT test IN_LIST long_tests)
    continue()
  endif()
  math(EXPR timeout "${limit} + ${TIMEOUT}")
  register("${test}" "${test}" ${timeout} ${limit} ${labels})
endforeach()
file(WRITE "${TEST_FILE}" "${script}")

# Checks what the test main and the registration of test programs promise, on the probe
# program: the suites that follow each other in one CTest test with the exact test names
# and the time-out of both, the long test alone with its own time-out, and the watchdog
# stopping a hanging test with its name.
# Input: PROBE (the probe program), SUITES (the CTest file written for it).
cmake_minimum_required(VERSION 3.25)

file(READ "${SUITES}" registered)
foreach(expected
    "add_test([==[WatchdogProbe:Texts/ProbeValues]==] [==[${PROBE}]==] [==[--gtest_filter=WatchdogProbe.EndsAtOnce:WatchdogProbe.HangsWhenAsked:Texts/ProbeValues.Run/0:Texts/ProbeValues.Run/1]==])"
    "add_test([==[WatchdogProbe.RunsAlone]==] [==[${PROBE}]==] [==[--gtest_filter=WatchdogProbe.RunsAlone]==])"
    "TIMEOUT 180 ENVIRONMENT PTX_TEST_TIMEOUT=30"
    "TIMEOUT 330 ENVIRONMENT PTX_TEST_TIMEOUT=300")
  string(FIND "${registered}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "The registration lacks\n  ${expected}\nin\n${registered}")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -E env PTX_TEST_TIMEOUT=1 PTX_PROBE_HANG=1 "${PROBE}"
                TIMEOUT 60 RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(result EQUAL 0 OR NOT errors MATCHES "TIMEOUT \\] WatchdogProbe.HangsWhenAsked did not end within 1 s")
  message(FATAL_ERROR "The watchdog did not stop the hanging test (${result}):\n${output}${errors}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env PTX_TEST_TIMEOUT=1 "${PROBE}"
                TIMEOUT 60 RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "The probe failed without a hang (${result}):\n${output}${errors}")
endif()

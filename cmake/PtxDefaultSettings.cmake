# Run by the build (see src/shared/CMakeLists.txt): writes the product's default settings
# file with the program WRITER on a machine root of the build tree, ROOT, made anew so that
# nothing but the built-in settings is read; the file is then FILE below it.
#
# Input: WRITER (the program), ROOT (the folder), FILE (the file it must leave).
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/PtxSanitizerEnvironment.cmake)

file(REMOVE_RECURSE "${ROOT}")
file(MAKE_DIRECTORY "${ROOT}")
set(ENV{PTX_ROOT} "${ROOT}")
execute_process(COMMAND "${WRITER}" RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output TIMEOUT 120)
if(NOT result EQUAL 0 OR NOT EXISTS "${FILE}")
  message(FATAL_ERROR "${WRITER} could not write the default settings file ${FILE} (${result}):\n${output}")
endif()

# Run by the build (see ptx_write_setup_manifest in PtxTargets.cmake): sets a whole
# product up once on a machine root of the build tree, ROOT, with the stand-in installer's
# program SETUP, as a fresh machine root gets it. The tests that need a whole product copy
# that root instead of running the installer each (<ptxtest/installed_product.h>).
#
# Input: SETUP (the installer's program), ROOT (the folder, made anew), STAMP (touched once
# the product is in place).
cmake_minimum_required(VERSION 3.25)

# The installer loads every deliverable.
include(${CMAKE_CURRENT_LIST_DIR}/PtxSanitizerEnvironment.cmake)

file(REMOVE_RECURSE "${ROOT}" "${STAMP}")
file(MAKE_DIRECTORY "${ROOT}")
set(ENV{PTX_ROOT} "${ROOT}")
execute_process(COMMAND "${SETUP}" RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output TIMEOUT 600)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${SETUP} could not set the product up on ${ROOT} (${result}):\n${output}")
endif()
file(TOUCH "${STAMP}")

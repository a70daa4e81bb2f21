# Helpers shared by every component folder.
#
# ptx_component(<name> [SHARED] [DEPS <targets>...] [PUBLIC_INCLUDE <dir>...]
#               [CONCERNS <folders>...] [LONG_TESTS <Suite.Test>...] [TSAN_TESTS <file>...]
#               [NOT_UNDER_TSAN <Suite.Test>...])
#   Builds one library from every *.cpp/*.c of the calling folder and its src/ (tests/ and
#   tools/ excluded) and, when the folder has tests/*.cpp, one test executable <name>_tests
#   (see ptx_test_program; LONG_TESTS are its long tests; TSAN_TESTS, the files in tests/
#   that hold its tests for the ThreadSanitizer run, are all the ThreadSanitizer build
#   compiles of them besides the helpers, unless PTX_TSAN_ALL asks for every test;
#   NOT_UNDER_TSAN, tests that cannot run under ThreadSanitizer, the caller says why: the
#   ThreadSanitizer build registers each alone, labelled not_under_tsan, and its runs leave
#   that label out). CONCERNS are the component's sub-folders by
#   concern: the sources of <folder>/ (or src/<folder>/) join the library and the tests of
#   tests/<folder>/ the one test program (TSAN_TESTS name those as <folder>/<file>).
#   Product components are static libraries, linked into each deliverable as its own copy.
#   The platform's components are SHARED: like the home system's libraries, one copy per
#   process holds the process's state (handles, the registry, COM's class table and
#   apartments) for every deliverable loaded in it.
#
# ptx_warnings(<target>) puts the project's warning set on one of our targets.
#
# ptx_resources(<target> <rcfile> [DEPENDS <files>...] [INCLUDES <folders>...])
#   Compiles the resource script with ptxrc after every link of the target and appends
#   the resources to the built file. The target is linked again when the script or one
#   of the DEPENDS files (headers, icons, ...) changes. Scripts find the platform's
#   headers (<winver.h>), the product's version resource ("product_version.rc"), files
#   next to themselves and files in the INCLUDES folders (files made by the build).
#
# ptx_product_version(<target>)
#   Gives a deliverable without a resource script of its own the product's version
#   resource (src/shared/version/product_version.rc); a deliverable with a script includes
#   "product_version.rc" in it.
#
# ptx_test_library(<target> OUTPUT_NAME <name> TESTS <test target> PATH_DEFINITION <macro>
#                  SOURCES <files>... [DEFINITIONS <definitions>...])
#   A shared library <name>.so that only tests load: built with <test target>, which
#   gets its path as the macro <macro> (see ptx_test_file). It may use the platform's
#   headers for their types but calls nothing of the platform (the test program does not
#   export it).
#
# ptx_test_file(<test target> <macro> <file>)
#   Tells a test program where a file is (<file>: a path in the build tree or the sources,
#   or $<TARGET_FILE:...>): <macro> is its place relative to the build's top, which
#   ptxtest::BuildFile (<ptxtest/build_file.h>) turns into a path at run time. Compile
#   lines never name the clone's folder, so the compiler cache serves every clone.
#
# ptx_test_installs_product(<test target>)
#   A test program that sets a whole product up on its machine root and runs the main job
#   there (<ptxtest/installed_product.h>): builds the installed product (see
#   ptx_write_setup_manifest), the shared service host's program and the programs a person
#   runs beside it (PTX_MAIN_JOB_PROGRAMS) first, and tells the test program where they
#   are. The ThreadSanitizer build of a program cut to its TSAN_TESTS builds none of them
#   (no test labelled tsan installs the product).
#
# ptx_build_top_definition(<target>)
#   Gives a program of the calling folder PTX_BUILD_TOP_FROM_PROGRAM: the way from the
#   program's own folder up to the build's top (every test program has it).
#
# ptx_setup_item(<target> PLACE <product|suite|system> NAME <installed name> [REGISTER]
#                [FILE <file>])
#   Lists a built file for the stand-in installer (platform/suite/setup): it goes into the
#   product's install folder, the maker's shared folder or the system folder under its
#   Windows name, and with REGISTER its DllRegisterServer runs once every file is in
#   place. Items are installed in the order they are listed. The file is the target's
#   own, or with FILE one that the target makes.
#
# ptx_write_setup_manifest(<file>)
#   Once every component is added: writes the listed items to <file> and makes the
#   installer and its tests depend on them. The target ptx_installed_product runs the
#   installer on the machine root PTX_INSTALLED_PRODUCT of the build tree
#   (cmake/PtxInstalledProduct.cmake) whenever one of them changes.
#
# ptx_fuzz_target(<name> SOURCES <files>... [DEPS <targets>...] CORPUS <dir>)
#   A libFuzzer target: <files> define LLVMFuzzerTestOneInput. Every build makes
#   <name>_replay, which runs each file of <dir> through it once, registered with CTest as
#   <name>.Corpus, so the corpus is an ordinary test. With PTX_FUZZ=ON (clang 15 or later) it also builds
#   the fuzzer <name> itself:  build-fuzz/.../<name> -max_total_time=600 <dir>
#   Both find "fuzz_support.h" (platform/testing/fuzz): Check, and a machine root for a run.

# Seconds CTest gives one test before it fails it, and a test that is named as long.
set(PTX_TEST_TIMEOUT 30)
set(PTX_LONG_TEST_TIMEOUT 300)
# Tests one CTest test of a program runs at least, its suites together (cmake/PtxTestSuites.cmake).
set(PTX_TEST_GROUP 40)

function(ptx_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Werror)
  # In a unity batch every file but the first is an included file to GCC, which then takes a
  # class of one file holding a type from that file's anonymous namespace for a header that
  # leaks the type into other files: no such leak exists, the batch is one file.
  if(PTX_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
  # GCC 12 at -O3 reports false positives from inlined library code (restrict, bounds and
  # overflow checks on std::string and std::vector); those checks are left to the other
  # builds, which keep them as errors.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    target_compile_options(${target} PRIVATE
      $<$<CONFIG:Release>:-Wno-restrict;-Wno-array-bounds;-Wno-stringop-overflow;-Wno-stringop-overread;-Wno-maybe-uninitialized>)
  endif()
endfunction()

# A library the product delivers: `target` built from SOURCES and linking LINK privately,
# its file named OUTPUT_NAME with no "lib" before it (what the installer places as
# OUTPUT_NAME.dll).
function(ptx_deliverable target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "OUTPUT_NAME" "SOURCES;LINK")
  add_library(${target} SHARED ${ARG_SOURCES})
  ptx_warnings(${target})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${ARG_OUTPUT_NAME})
  target_link_libraries(${target} PRIVATE ${ARG_LINK})
endfunction()

# Unity batches (PTX_UNITY): a batch is one translation unit, so its files must be able to
# meet. The platform's Winsock names (AF_INET 23, sockaddr in the home layout) and the host's
# socket headers cannot: files that include the host's socket headers (or the reputation
# SDK's host_resolver.h, which wraps the resolver's) are batched among themselves and the
# others among themselves, PTX_UNITY_BATCH_SIZE files a batch (C and C++ apart). A file that
# reaches the host's sockets through another header of its own includes them itself too, so
# that it is seen here.
# The batch files are written here rather than by CMake's own unity build, which names each
# file by its absolute path: every clone's batches would differ, and the compiler cache could
# find a batch only after preprocessing it. A batch here names its files by their path from
# the batch's own folder, so it is the same file in any clone and the cache answers at once.
# ptx_unity_build() runs once, at the end of the top CMake file, when every target has all
# its files; a file alone in its group is compiled as it is.
function(ptx_unity_build)
  if(PTX_UNITY)
    ptx_unity_targets(${PROJECT_SOURCE_DIR} targets)
    foreach(target IN LISTS targets)
      ptx_unity_batch_target(${target})
    endforeach()
  endif()
endfunction()

# The targets made in `dir` and in its sub-folders, into `out`.
function(ptx_unity_targets dir out)
  get_property(found DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    ptx_unity_targets(${subdir} below)
    list(APPEND found ${below})
  endforeach()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

function(ptx_unity_batch_target target)
  get_target_property(type ${target} TYPE)
  if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(batch_dir ${binary_dir}/Unity/${target})
  set(kept "")
  set(groups "")
  set(batched FALSE)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\$<" OR NOT source MATCHES "\\.(cpp|c)$")
      list(APPEND kept ${source})
      continue()
    endif()
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${source_dir})
    get_source_file_property(generated ${path} TARGET_DIRECTORY ${target} GENERATED)
    if(generated)
      list(APPEND kept ${source})
      continue()
    endif()
    file(STRINGS ${path} host_includes
         REGEX "^#include [<\"](sys/socket|sys/un|arpa/inet|netdb|netinet/[a-z_]+|reputation/sdk/net/host_resolver)\\.h[>\"]")
    set(kind home)
    if(host_includes)
      set(kind host)
    endif()
    set(language cxx)
    if(path MATCHES "\\.c$")
      set(language c)
    endif()
    set(counter ${kind}_${language}_count)
    if(NOT DEFINED ${counter})
      set(${counter} 0)
    endif()
    math(EXPR batch "${${counter}} / ${PTX_UNITY_BATCH_SIZE}")
    math(EXPR ${counter} "${${counter}} + 1")
    set(group ${kind}_${batch}_${language})
    if(NOT group IN_LIST groups)
      list(APPEND groups ${group})
    endif()
    list(APPEND files_${group} ${path})
  endforeach()
  foreach(group IN LISTS groups)
    list(LENGTH files_${group} count)
    if(count EQUAL 1)
      list(APPEND kept ${files_${group}})
      continue()
    endif()
    string(REGEX REPLACE "_(c|cxx)$" ".\\1" name ${group})
    set(batch ${batch_dir}/unity_${name})
    set(text "/* The files of one unity batch of ${target}. */\n")
    foreach(path IN LISTS files_${group})
      file(RELATIVE_PATH relative ${batch_dir} ${path})
      string(APPEND text "#include \"${relative}\"\n")
    endforeach()
    ptx_write_if_changed(${batch} "${text}")
    list(APPEND kept ${batch})
    set(batched TRUE)
  endforeach()
  set_property(TARGET ${target} PROPERTY SOURCES ${kept})
  # The compiler names a batched file (__FILE__: a failed check's message) by the batch's
  # folder, the way from there to the project's top, then the file's path from the top; the
  # first two go, so that the name reads from the project's top. The batch's folder is
  # relative to the build tree under the compiler cache, absolute without it.
  if(batched)
    file(RELATIVE_PATH to_top ${batch_dir} ${PROJECT_SOURCE_DIR}/)
    string(REGEX REPLACE "/$" "" to_top ${to_top})
    file(RELATIVE_PATH from_build ${CMAKE_BINARY_DIR} ${batch_dir})
    set_property(TARGET ${target} APPEND PROPERTY COMPILE_OPTIONS
                 -fmacro-prefix-map=${from_build}/${to_top}/= -fmacro-prefix-map=${batch_dir}/${to_top}/=)
  endif()
endfunction()

# Writes `text` to `file` unless it already holds it: an unchanged batch keeps its time, so
# a new configure compiles nothing again.
function(ptx_write_if_changed file text)
  if(EXISTS ${file})
    file(READ ${file} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${file} "${text}")
endfunction()

# The options of all test code (see ptx_test_program).
function(ptx_test_code target)
  ptx_warnings(${target})
  target_compile_options(${target} PRIVATE -O0)
  # The instrumented build checks the code under test with every sanitizer. In the tests'
  # own code the undefined-behaviour sanitizer leaves out two checks that cost a quarter of
  # a test file's compile time (GoogleTest's macros expand to a great many pointer uses) and
  # find nothing the other tools would not: a null pointer the test code follows stops the
  # test at the fault, which the address sanitizer reports; a misaligned access does no
  # harm on the machines the tests run on.
  if(PTX_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=null,alignment)
  endif()
  target_link_libraries(${target} PRIVATE GTest::gtest GTest::gmock)
endfunction()

# GoogleTest and GoogleMock are precompiled once, by ptx_test_headers, for every test
# program: the header takes longer to build than most test files. The compiler takes a
# precompiled header only from code compiled with the same options, hence ptx_test_code
# for both, and a program (an empty one) like them.
function(ptx_test_headers)
  if(NOT TARGET ptx_test_headers)
    add_executable(ptx_test_headers ${PROJECT_SOURCE_DIR}/platform/testing/precompiled/test_headers.cpp)
    ptx_test_code(ptx_test_headers)
    target_precompile_headers(ptx_test_headers PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  endif()
endfunction()

# ptx_test_suites(<target> [FILTER <filter>] [PREFIX <prefix>] [LABEL <label>] [LONG_TESTS <Suite.Test>...]
#                 [NOT_UNDER_TSAN <Suite.Test>...])
#   Registers the tests of a test program with CTest once it is linked: one CTest test per
#   test suite (named <prefix><Suite>), in which the program's watchdog gives each test
#   PTX_TEST_TIMEOUT seconds (a test that hangs fails with its name, well inside a minute),
#   and one per LONG test (named <prefix><Suite.Test>, the caller says why) with
#   PTX_LONG_TEST_TIMEOUT. FILTER (a GoogleTest filter, default all) picks the tests. In the
#   ThreadSanitizer build each NOT_UNDER_TSAN test is registered alone too, labelled
#   not_under_tsan. With PTX_TSAN_ALL the copies labelled tsan are not registered: every test
#   of the program is already there once.
function(ptx_test_suites target)
  cmake_parse_arguments(ARG "" "FILTER;PREFIX;LABEL" "LONG_TESTS;NOT_UNDER_TSAN" ${ARGN})
  if(PTX_TSAN_ALL AND ARG_LABEL STREQUAL "tsan")
    return()
  endif()
  if(NOT ARG_FILTER)
    set(ARG_FILTER "*")
  endif()
  list(JOIN ARG_LONG_TESTS ":" long_tests)
  set(apart "")
  if(PTX_TSAN)
    list(JOIN ARG_NOT_UNDER_TSAN ":" apart)
  endif()
  set(test_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_${ARG_PREFIX}suites.cmake")
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -D "TEST_PROGRAM=$<TARGET_FILE:${target}>" -D "TEST_FILE=${test_file}"
            -D "WORKING_DIRECTORY=${CMAKE_CURRENT_BINARY_DIR}" -D "FILTER=${ARG_FILTER}" -D "LONG=${long_tests}"
            -D "APART=${apart}" -D "APART_LABEL=not_under_tsan"
            -D "PREFIX=${ARG_PREFIX}" -D "LABEL=${ARG_LABEL}" -D "GROUP=${PTX_TEST_GROUP}" -D "TIMEOUT=${PTX_TEST_TIMEOUT}"
            -D "LONG_TIMEOUT=${PTX_LONG_TEST_TIMEOUT}" -P ${PROJECT_SOURCE_DIR}/cmake/PtxTestSuites.cmake
    BYPRODUCTS ${test_file} VERBATIM)
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_${ARG_PREFIX}include.cmake")
  file(WRITE ${include_file}
       "if(EXISTS [==[${test_file}]==])\n  include([==[${test_file}]==])\n"
       "else()\n  add_test([==[${ARG_PREFIX}${target}_NOT_BUILT]==] [==[${ARG_PREFIX}${target}_NOT_BUILT]==])\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()

# ptx_test_program(<target> SOURCES <files>... [DEPS <targets>...] [LONG_TESTS <Suite.Test>...]
#                  [NOT_UNDER_TSAN <Suite.Test>...])
#   One GoogleTest program registered with CTest by ptx_test_suites. Test code is built
#   without optimisation (the code under test keeps its own flags): most of a test file's
#   compile time is spent optimising GoogleTest's macros, which gains nothing when they run
#   once. GoogleTest and GoogleMock come precompiled, one header for every test program; the
#   sources are C++ (C code a test checks goes into a library the program links).
function(ptx_test_program target)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;LONG_TESTS;NOT_UNDER_TSAN" ${ARGN})
  add_executable(${target} ${ARG_SOURCES})
  ptx_test_code(${target})
  ptx_test_headers()
  target_precompile_headers(${target} REUSE_FROM ptx_test_headers)
  target_link_libraries(${target} PRIVATE ${ARG_DEPS} ptx_testing ptx_test_main)
  ptx_build_top_definition(${target})
  # A position-independent program with the sanitizers' per-check data carries about a
  # million relative relocations, which the loader applies (and copies the pages for) at
  # every start: half of a start's time. Linked at a fixed address the program needs none.
  target_link_options(${target} PRIVATE -no-pie)
  ptx_test_suites(${target} LONG_TESTS ${ARG_LONG_TESTS} NOT_UNDER_TSAN ${ARG_NOT_UNDER_TSAN})
endfunction()

function(ptx_component name)
  cmake_parse_arguments(ARG "SHARED" "" "DEPS;TEST_DEPS;PUBLIC_INCLUDE;LONG_TESTS;TSAN_TESTS;NOT_UNDER_TSAN;CONCERNS"
                        ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  set(source_globs ${dir}/*.cpp ${dir}/*.c ${dir}/src/*.cpp ${dir}/src/*.c)
  set(test_globs ${dir}/tests/*.cpp)
  foreach(folder IN LISTS ARG_CONCERNS)
    list(APPEND source_globs ${dir}/${folder}/*.cpp ${dir}/${folder}/*.c ${dir}/src/${folder}/*.cpp
         ${dir}/src/${folder}/*.c)
    list(APPEND test_globs ${dir}/tests/${folder}/*.cpp)
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${source_globs})
  if(ARG_SHARED)
    add_library(${name} SHARED ${sources})
  else()
    add_library(${name} STATIC ${sources})
  endif()
  ptx_warnings(${name})
  if(ARG_PUBLIC_INCLUDE)
    target_include_directories(${name} PUBLIC ${ARG_PUBLIC_INCLUDE})
  endif()
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} Threads::Threads)

  file(GLOB test_sources CONFIGURE_DEPENDS ${test_globs})
  if(PTX_TSAN AND NOT PTX_TSAN_ALL AND ARG_TSAN_TESTS)
    # The ThreadSanitizer build runs only the tests labelled for it: the program gets their
    # files (TSAN_TESTS, in tests/) and the tests' shared helpers, nothing else.
    list(FILTER test_sources EXCLUDE REGEX "_test\\.cpp$")
    list(TRANSFORM ARG_TSAN_TESTS PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/tests/)
    list(APPEND test_sources ${ARG_TSAN_TESTS})
  endif()
  if(test_sources)
    ptx_test_program(${name}_tests SOURCES ${test_sources} DEPS ${name} ${ARG_TEST_DEPS}
                     LONG_TESTS ${ARG_LONG_TESTS} NOT_UNDER_TSAN ${ARG_NOT_UNDER_TSAN})
    if(PTX_TSAN AND NOT PTX_TSAN_ALL AND ARG_TSAN_TESTS)
      set_target_properties(${name}_tests PROPERTIES PTX_TSAN_TESTS_ONLY ON)
    endif()
  endif()
endfunction()

function(ptx_resources target rcfile)
  cmake_parse_arguments(ARG "" "" "DEPENDS;INCLUDES" ${ARGN})
  get_filename_component(script ${rcfile} ABSOLUTE)
  add_dependencies(${target} ptxrc)
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${script} ${ARG_DEPENDS}
               ${PROJECT_SOURCE_DIR}/src/shared/version/product_version.rc)
  set(extra_includes)
  foreach(folder IN LISTS ARG_INCLUDES)
    list(APPEND extra_includes -I ${folder})
  endforeach()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ptxrc -I ${PROJECT_SOURCE_DIR}/platform/win32/include -I ${PROJECT_SOURCE_DIR}/src/shared/version
            ${extra_includes} ${script} $<TARGET_FILE:${target}>
    COMMENT "Resources of ${target}"
    VERBATIM)
endfunction()

function(ptx_product_version target)
  ptx_resources(${target} ${PROJECT_SOURCE_DIR}/src/shared/version/product_version.rc)
endfunction()

function(ptx_test_library target)
  cmake_parse_arguments(ARG "" "OUTPUT_NAME;TESTS;PATH_DEFINITION" "SOURCES;DEFINITIONS" ${ARGN})
  add_library(${target} SHARED EXCLUDE_FROM_ALL ${ARG_SOURCES})
  ptx_warnings(${target})
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".so" OUTPUT_NAME ${ARG_OUTPUT_NAME})
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/win32/include)
  target_compile_definitions(${target} PRIVATE ${ARG_DEFINITIONS})
  add_dependencies(${ARG_TESTS} ${target})
  ptx_test_file(${ARG_TESTS} ${ARG_PATH_DEFINITION} $<TARGET_FILE:${target}>)
endfunction()

function(ptx_test_file target macro file)
  target_compile_definitions(${target} PRIVATE ${macro}="$<PATH:RELATIVE_PATH,${file},${CMAKE_BINARY_DIR}>")
endfunction()

# The programs of the main job beside the service host, by the macro that names each for
# the tests: the reputation cloud's stand-in (scripts/run.sh), the core's question
# (scripts/ask.sh) and the script host (scripts/api.sh).
set(PTX_MAIN_JOB_PROGRAMS
    PTX_LOOPBACK_CLOUD_PROGRAM ptx_loopback_cloud_program
    PTX_FIRECORE_ASK_PROGRAM ptx_firecore_ask
    PTX_SCRIPT_HOST_PROGRAM ptx_script_host_program)

function(ptx_test_installs_product target)
  # The tests of a program that the ThreadSanitizer build cuts to its tests labelled tsan
  # install no product: that build makes neither the installed product (nor every
  # deliverable in it) nor the programs of the main job for them.
  get_target_property(tsan_tests_only ${target} PTX_TSAN_TESTS_ONLY)
  if(NOT tsan_tests_only)
    add_dependencies(${target} ptx_installed_product ptx_hvsvhost ptx_main_job_programs)
  endif()
  ptx_test_file(${target} PTX_INSTALLED_PRODUCT ${PTX_INSTALLED_PRODUCT})
  ptx_test_file(${target} PTX_HVSVHOST_PROGRAM $<TARGET_FILE:ptx_hvsvhost>)
  set(programs ${PTX_MAIN_JOB_PROGRAMS})
  while(programs)
    list(POP_FRONT programs macro program)
    ptx_test_file(${target} ${macro} $<TARGET_FILE:${program}>)
  endwhile()
endfunction()

function(ptx_build_top_definition target)
  file(RELATIVE_PATH top ${CMAKE_CURRENT_BINARY_DIR} ${CMAKE_BINARY_DIR})
  if(top STREQUAL "")
    set(top ".")
  endif()
  target_compile_definitions(${target} PRIVATE PTX_BUILD_TOP_FROM_PROGRAM="${top}")
endfunction()

function(ptx_fuzz_target name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  get_filename_component(corpus ${ARG_CORPUS} ABSOLUTE)
  add_executable(${name}_replay ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/platform/testing/fuzz/replay_main.cpp)
  ptx_warnings(${name}_replay)
  target_include_directories(${name}_replay PRIVATE ${PROJECT_SOURCE_DIR}/platform/testing/fuzz)
  target_link_libraries(${name}_replay PRIVATE ${ARG_DEPS} Threads::Threads)
  add_test(NAME ${name}.Corpus COMMAND ${name}_replay ${corpus})
  set_tests_properties(${name}.Corpus PROPERTIES TIMEOUT ${PTX_TEST_TIMEOUT})
  if(PTX_FUZZ)
    add_executable(${name} ${ARG_SOURCES})
    ptx_warnings(${name})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/platform/testing/fuzz)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} Threads::Threads)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endif()
endfunction()

function(ptx_setup_item target)
  cmake_parse_arguments(ARG "REGISTER" "PLACE;NAME;FILE" "" ${ARGN})
  set(register 0)
  if(ARG_REGISTER)
    set(register 1)
  endif()
  set(built $<TARGET_FILE:${target}>)
  if(ARG_FILE)
    set(built ${ARG_FILE})
    # A dependency on the target that makes it does not follow the file's changes.
    set_property(GLOBAL APPEND PROPERTY PTX_SETUP_FILES ${ARG_FILE})
  endif()
  set_property(GLOBAL APPEND PROPERTY PTX_SETUP_TARGETS ${target})
  set_property(GLOBAL APPEND PROPERTY PTX_SETUP_ITEMS "${ARG_PLACE}\t${ARG_NAME}\t${register}\t${built}")
endfunction()

function(ptx_write_setup_manifest file)
  get_property(items GLOBAL PROPERTY PTX_SETUP_ITEMS)
  get_property(targets GLOBAL PROPERTY PTX_SETUP_TARGETS)
  get_property(made_files GLOBAL PROPERTY PTX_SETUP_FILES)
  list(JOIN items "\n" text)
  file(GENERATE OUTPUT ${file} CONTENT "${text}\n")
  add_dependencies(ptx_setup_program ${targets})
  add_dependencies(ptx_setup_tests ${targets})
  # The product installed once on a machine root of the build tree, again whenever a listed
  # file or the installer changes: the tests that need a whole product copy it.
  set(stamp ${PTX_INSTALLED_PRODUCT}.stamp)
  add_custom_command(OUTPUT ${stamp}
    COMMAND ${CMAKE_COMMAND} -D SETUP=$<TARGET_FILE:ptx_setup_program> -D ROOT=${PTX_INSTALLED_PRODUCT}
            -D STAMP=${stamp} -P ${PROJECT_SOURCE_DIR}/cmake/PtxInstalledProduct.cmake
    DEPENDS ptx_setup_program ${targets} ${made_files} ${file} ${PROJECT_SOURCE_DIR}/cmake/PtxInstalledProduct.cmake
    COMMENT "The product installed on ${PTX_INSTALLED_PRODUCT}"
    VERBATIM)
  add_custom_target(ptx_installed_product DEPENDS ${stamp})
endfunction()

# Build speed: a compiler cache and a fast linker, when the machine has them.
#
# ccache: the cache is keyed on paths relative to the project's top, so a fresh clone in
# another folder (CI's) hits what any other clone of the same code cached. A launcher given
# on the command line (CMAKE_CXX_COMPILER_LAUNCHER) wins; PTX_CCACHE=OFF turns it off.
option(PTX_CCACHE "Compile through ccache when it is installed" ON)
set(PTX_CCACHE_SIZE "8G" CACHE STRING "Size limit of the compiler cache")
find_program(PTX_CCACHE_PROGRAM ccache)
if(PTX_CCACHE AND PTX_CCACHE_PROGRAM)
  set(launcher ${CMAKE_COMMAND} -E env
      CCACHE_BASEDIR=${PROJECT_SOURCE_DIR}
      CCACHE_NOHASHDIR=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
      CCACHE_MAXSIZE=${PTX_CCACHE_SIZE}
      ${PTX_CCACHE_PROGRAM})
  # __FILE__ (GoogleTest's messages, assert) names files from the project's top: an absolute
  # path in the preprocessed code would make every clone's compile a different one.
  add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)
  foreach(lang C CXX)
    if(NOT CMAKE_${lang}_COMPILER_LAUNCHER)
      set(CMAKE_${lang}_COMPILER_LAUNCHER ${launcher})
    endif()
  endforeach()
endif()

# mold, else lld: most of the build's programs are test programs and shared libraries
# whose links the default linker makes slow.
if(NOT PTX_LINKER)
  foreach(candidate mold lld)
    find_program(PTX_LINKER_PROGRAM_${candidate} ld.${candidate})
    if(PTX_LINKER_PROGRAM_${candidate})
      set(PTX_LINKER ${candidate})
      break()
    endif()
  endforeach()
endif()
if(PTX_LINKER)
  add_link_options(-fuse-ld=${PTX_LINKER})
endif()
# mold 1.x can lay a program's read-only-after-relocation range out from the file's start, not
# on a page of its own, so the loader's mprotect fails ("cannot apply additional memory
# protection after relocation") and the program never starts; loadable segments on pages of
# their own keep that range whole.
if(PTX_LINKER STREQUAL "mold")
  add_link_options(-Wl,-z,separate-loadable-segments)
endif()

# Compile options shared by every target of the kit.

if(FPD_SANITIZE AND FPD_TSAN)
  message(FATAL_ERROR "FPD_SANITIZE and FPD_TSAN exclude each other: use one build tree for each")
endif()
if(FPD_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(FPD_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# Shared objects are linked with --no-undefined so that a missing symbol shows
# at build time, not at dlopen. Clang links its sanitizer runtime into the
# program only, so its sanitized shared objects (FPD_SANITIZE, FPD_TSAN, or the fuzz tree)
# leave the runtime's symbols undefined on purpose.
function(fpd_no_undefined target)
  if(NOT ((FPD_SANITIZE OR FPD_TSAN OR FPD_FUZZ) AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# Options for the kit's own targets (not for third-party code).
function(fpd_target_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  if(FPD_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if((FPD_SANITIZE OR FPD_TSAN) AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's flow analysis gives false "maybe uninitialized", "out of the
    # bounds" and "reading from a region of size 0" reports inside the
    # standard library once the sanitizers instrument it (GCC 12 in a
    # ThreadSanitizer tree built with it: a std::vector made from a list, then a
    # range inserted at its end, in the simulated Corvo panel's status
    # answers; with one of the last two off, it gives the other).
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized -Wno-array-bounds -Wno-stringop-overread)
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
  # Unity batches of eight sources: the kit's headers are parsed, and the
  # templates and inline functions they use are compiled, once per batch
  # instead of once per source (about a third of the build's time). Names
  # local to a source must therefore differ from those of the target's other
  # sources.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
endfunction()

# Options of the test programs' own sources (and of the precompiled header
# they share, which must be built with the same ones). They are compiled
# without optimisation: their code is checks and fixtures, which the
# optimiser (most of all under the sanitizers) only makes slow to build; the
# code under test, in the kit's libraries, keeps the build type's options.
# GCC 12 loses the system-header mark of the standard library's code that
# comes from a precompiled header, and its false bounds and overflow reports
# on std::string (otherwise silenced there) then reach the test sources.
# Under the sanitizers they also leave out UndefinedBehaviorSanitizer's null,
# alignment and dynamic-type checks: at -O0 these put a check on nearly every
# member access of the test code (GoogleTest's macros above all) and cost a
# third of a test source's compile time, while the kit's own code keeps them.
# GCC's warning about a class of an anonymous namespace as the base of a
# test is off: in a unity batch every source is an included file, where GCC
# gives it for each fixture of a source's own anonymous namespace.
function(fpd_test_source_options target)
  target_compile_options(${target} PRIVATE -O0)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE
      -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict -Wno-subobject-linkage)
  endif()
  if(FPD_SANITIZE)
    target_compile_options(${target} PRIVATE -fno-sanitize=null,alignment,vptr)
  endif()
endfunction()

# A GoogleTest program, registered with CTest as one test that runs all of its
# cases in one process; a failing case is named in its output, which
# `ctest --output-on-failure` shows. Every program links the shared test
# helpers (testing/) and reuses one precompiled header of GoogleTest, Boost
# and the standard library (testing/TestPch.h), so those are parsed once per
# build tree instead of once per test source.
# Its sources compile in unity batches of eight (one translation unit each),
# which parses the kit's headers once per batch instead of once per source:
# names local to a test source (anonymous namespaces, file constants) must
# therefore differ from those of the other sources of its program, and a
# helper that several sources need belongs in a shared header.
# `SHARDS n` registers a long program as n tests instead, <name>_0 to
# <name>_(n-1), each running its share of the cases (GoogleTest's sharding):
# CTest then runs the shares side by side, and each stays within the limit.
# `ISOLATED` runs the program through fpd_isolated_run (testing/IsolatedRun.cpp):
# a network namespace with only `lo` and a private /dev/shm, for a program
# that listens on a fixed loopback port or uses a machine-wide shared-memory
# name, so that two test runs on one machine do not meet there.
function(fpd_add_test name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "ISOLATED" "SHARDS" "")
  add_executable(${name} ${arg_UNPARSED_ARGUMENTS})
  fpd_target_options(${name})
  fpd_test_source_options(${name})
  target_link_libraries(${name} PRIVATE fpdtesting GTest::gtest GTest::gtest_main)
  target_precompile_headers(${name} REUSE_FROM fpd_test_pch)
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # A header that cannot be reused is an error, not a silent slow build.
  target_compile_options(${name} PRIVATE -Winvalid-pch)
  set(environment "FPD_TEST_LOCPATH=${FPD_TEST_LOCALE_DIR}")
  set(command ${name})
  if(arg_ISOLATED)
    set(command fpd_isolated_run $<TARGET_FILE:${name}>)
    add_dependencies(${name} fpd_isolated_run)
  endif()
  set(tests)
  if(arg_SHARDS AND arg_SHARDS GREATER 1)
    math(EXPR last "${arg_SHARDS} - 1")
    foreach(index RANGE ${last})
      add_test(NAME ${name}_${index} COMMAND ${command})
      set_tests_properties(${name}_${index} PROPERTIES
        ENVIRONMENT "${environment};GTEST_TOTAL_SHARDS=${arg_SHARDS};GTEST_SHARD_INDEX=${index}")
      list(APPEND tests ${name}_${index})
    endforeach()
  else()
    add_test(NAME ${name} COMMAND ${command})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${environment}")
    list(APPEND tests ${name})
  endif()
  set_tests_properties(${tests} PROPERTIES
    TIMEOUT 300
    FIXTURES_REQUIRED fpd_comma_locale)
  set_property(GLOBAL PROPERTY FPD_TESTS_OF_${name} "${tests}")
endfunction()

# Marks a test program of fpd_add_test as thread-heavy (workers, events, state
# machines, image output, plug-ins, detectors, drivers end to end): its tests
# get the CTest label "threads", and the target fpd_thread_tests builds it. The
# ThreadSanitizer tree of .ci/run builds and runs only these programs.
function(fpd_thread_test name)
  get_property(tests GLOBAL PROPERTY FPD_TESTS_OF_${name})
  set_property(TEST ${tests} APPEND PROPERTY LABELS threads)
  add_dependencies(fpd_thread_tests ${name})
endfunction()

# A plug-in library that a driver loads at run time by name: <bin>/<name>.so,
# without a "lib" prefix. Only the functions marked FPD_PLUGIN_EXPORT leave
# it; the static libraries it links (the framework) stay hidden inside.
function(fpd_add_plugin name)
  add_library(${name} MODULE ${ARGN})
  fpd_target_options(${name})
  set_target_properties(${name} PROPERTIES
    PREFIX ""
    SUFFIX ".so"
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_options(${name} PRIVATE -Wl,--exclude-libs,ALL)
  fpd_no_undefined(${name})
endfunction()

# A shipped plug-in of the given kind (Detector or Connection) keeps its
# dynamic symbols to the kind's two exports: under GCC, library headers with
# default-visibility inline code (Boost's error categories) would otherwise
# leave the plug-in. A test reads the symbol table back.
function(fpd_plugin_exports name kind)
  set(map ${PROJECT_SOURCE_DIR}/cmake/${kind}Plugin.map)
  target_link_options(${name} PRIVATE -Wl,--version-script=${map})
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${map})
  if(FPD_BUILD_TESTS)
    if(kind STREQUAL "Detector")
      set(allowed "CreateDetectorObj;DestroyDetectorObj")
    else()
      set(allowed "CreateFpdConnectionObj;DestroyFpdConnectionObj")
    endif()
    add_test(NAME plugin_exports_${name}
             COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DPLUGIN=$<TARGET_FILE:${name}>
                     "-DALLOWED=${allowed}" -P ${PROJECT_SOURCE_DIR}/cmake/CheckPluginExports.cmake)
  endif()
  fpd_check_runpath(${name} plugin_runpath_${name})
endfunction()

# A shipped program, library or plug-in looks for its libraries beside itself
# and where the system keeps them, never in this build tree: a test (named
# runpath_<target>, or `test_name` when given) reads its run path back.
function(fpd_check_runpath target)
  if(NOT FPD_BUILD_TESTS)
    return()
  endif()
  set(test_name runpath_${target})
  if(ARGC GREATER 1)
    set(test_name ${ARGV1})
  endif()
  add_test(NAME ${test_name}
           COMMAND ${CMAKE_COMMAND} -DREADELF=${CMAKE_READELF} -DFILES=$<TARGET_FILE:${target}>
                   -P ${PROJECT_SOURCE_DIR}/cmake/CheckRunpath.cmake)
endfunction()

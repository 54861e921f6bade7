# libFuzzer targets and their corpus replays.
#
# Three kinds of build use the same fuzz sources:
# - FPD_FUZZ=ON (a clang tree of the fuzz targets alone, for fuzzing by
#   hand): everything is compiled with -fsanitize=fuzzer-no-link,address,
#   undefined (full coverage feedback, comparisons included) and each target
#   links libFuzzer: <build>/bin/fuzz_<name>. Only the fuzz targets are meant
#   to be built there (target fpd_fuzz_targets).
# - With FPD_BUILD_TESTS (every other tree): each target links
#   fuzz/ReplayMain.cpp instead and becomes the CTest test fuzz_replay_<name>,
#   which runs every file of its corpus once. A reproducer saved into the
#   corpus therefore stays fixed.
# - FPD_FUZZ_IN_TREE=ON beside FPD_SANITIZE in a clang tree (.ci/run's
#   AddressSanitizer tree): the replays and the libFuzzer programs both, from
#   one compile of each fuzz source. The whole tree then carries edge counters
#   (the coverage that guides libFuzzer; cheap at run time, unlike the
#   comparison hooks the FPD_FUZZ tree adds), so the kit is compiled once for
#   the tests and the fuzzing instead of twice.
#
# Every target is listed in <build>/fuzz-targets.txt, one "name corpus-dir"
# line each, for the CI step that runs the fuzzers.

option(FPD_FUZZ "Build the libFuzzer targets (clang only; nothing else is meant to be built)" OFF)
option(FPD_FUZZ_IN_TREE "Also build the libFuzzer targets in a clang FPD_SANITIZE tree" OFF)

set(FPD_FUZZ_MANIFEST ${CMAKE_BINARY_DIR}/fuzz-targets.txt)
file(WRITE ${FPD_FUZZ_MANIFEST} "")

if(FPD_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "FPD_FUZZ needs clang++ (libFuzzer)")
  endif()
  if(FPD_SANITIZE)
    message(FATAL_ERROR "FPD_FUZZ brings its own sanitizers; leave FPD_SANITIZE off")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer -gline-tables-only)
  add_link_options(-fsanitize=address,undefined)
  add_custom_target(fpd_fuzz_targets)
endif()
if(FPD_FUZZ_IN_TREE)
  if(NOT (FPD_SANITIZE AND FPD_BUILD_TESTS AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
    message(FATAL_ERROR "FPD_FUZZ_IN_TREE needs a clang tree with FPD_SANITIZE and FPD_BUILD_TESTS")
  endif()
  add_compile_options(-fsanitize-coverage=inline-8bit-counters,pc-table)
  add_custom_target(fpd_fuzz_targets)
endif()

# The replays' main, compiled once for all of them.
if(NOT FPD_FUZZ AND FPD_BUILD_TESTS)
  add_library(fpd_fuzz_replay_main OBJECT ${PROJECT_SOURCE_DIR}/fuzz/ReplayMain.cpp)
  fpd_target_options(fpd_fuzz_replay_main)
endif()

# fpd_add_fuzz_target(<name> SOURCES <files>... [LIBS <libraries>...] CORPUS <dir>)
#
# <name>     the target's short name: fuzz_<name> and fuzz_replay_<name>.
# SOURCES    files that define LLVMFuzzerTestOneInput (and may define
#            LLVMFuzzerInitialize); nothing else of libFuzzer is used.
# LIBS       what the sources link, e.g. fpdq2proto or fpdframework.
# DEPENDS    targets the program loads at run time (plug-ins), built with it.
# CORPUS     the seed corpus, a folder of small files in the repository
#            (relative to the calling CMakeLists.txt). Keep it small: CI
#            fuzzes a temporary copy and replays the folder in every run.
function(fpd_add_fuzz_target name)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "CORPUS" "SOURCES;LIBS;DEPENDS")
  if(NOT ARG_SOURCES OR NOT ARG_CORPUS)
    message(FATAL_ERROR "fpd_add_fuzz_target(${name}): SOURCES and CORPUS are required")
  endif()
  get_filename_component(corpus ${ARG_CORPUS} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  if(NOT IS_DIRECTORY ${corpus})
    message(FATAL_ERROR "fpd_add_fuzz_target(${name}): no corpus folder ${corpus}")
  endif()
  file(APPEND ${FPD_FUZZ_MANIFEST} "${name} ${corpus}\n")

  # Every target reuses one precompiled header of the standard library and
  # Boost (fuzz/FuzzPch.h), built by fpd_fuzz_pch: each target is a single
  # source, whose compile time is mostly the parse of those headers. Reuse
  # needs the same options and definitions everywhere, so every target links
  # the same Boost libraries as the holder, and is of the holder's kind
  # (an object library's code is position-independent, a program's is not).
  set(boost_libraries Boost::thread Boost::chrono Boost::system Boost::filesystem Boost::date_time)
  if((FPD_FUZZ OR FPD_BUILD_TESTS) AND NOT TARGET fpd_fuzz_pch)
    if(FPD_FUZZ)
      add_executable(fpd_fuzz_pch ${PROJECT_SOURCE_DIR}/fuzz/FuzzPchHolder.cpp)
    else()
      add_library(fpd_fuzz_pch OBJECT ${PROJECT_SOURCE_DIR}/fuzz/FuzzPchHolder.cpp)
    endif()
    fpd_target_options(fpd_fuzz_pch)
    target_link_libraries(fpd_fuzz_pch PRIVATE ${boost_libraries})
    target_precompile_headers(fpd_fuzz_pch PRIVATE ${PROJECT_SOURCE_DIR}/fuzz/FuzzPch.h)
  endif()

  if(FPD_FUZZ)
    add_executable(fuzz_${name} ${ARG_SOURCES})
    fpd_target_options(fuzz_${name})
    target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS} ${boost_libraries})
    target_precompile_headers(fuzz_${name} REUSE_FROM fpd_fuzz_pch)
    # A header that cannot be reused is an error, not a silent slow build.
    target_compile_options(fuzz_${name} PRIVATE -Winvalid-pch)
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fpd_fuzz_targets fuzz_${name})
    if(ARG_DEPENDS)
      add_dependencies(fuzz_${name} ${ARG_DEPENDS})
    endif()
  elseif(FPD_BUILD_TESTS)
    # The fuzz source compiled once, linked into the replay (and, in an
    # FPD_FUZZ_IN_TREE tree, into the libFuzzer program too).
    add_library(fuzz_source_${name} OBJECT ${ARG_SOURCES})
    fpd_target_options(fuzz_source_${name})
    target_link_libraries(fuzz_source_${name} PRIVATE ${ARG_LIBS} ${boost_libraries})
    target_precompile_headers(fuzz_source_${name} REUSE_FROM fpd_fuzz_pch)
    target_compile_options(fuzz_source_${name} PRIVATE -Winvalid-pch)
    add_executable(fuzz_replay_${name} $<TARGET_OBJECTS:fuzz_source_${name}>)
    target_link_libraries(fuzz_replay_${name} PRIVATE fpd_fuzz_replay_main ${ARG_LIBS} ${boost_libraries})
    add_test(NAME fuzz_replay_${name} COMMAND fuzz_replay_${name} ${corpus})
    if(FPD_FUZZ_IN_TREE)
      add_executable(fuzz_${name} $<TARGET_OBJECTS:fuzz_source_${name}>)
      target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS} ${boost_libraries})
      target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
      add_dependencies(fpd_fuzz_targets fuzz_${name})
      if(ARG_DEPENDS)
        add_dependencies(fuzz_${name} ${ARG_DEPENDS})
      endif()
    endif()
    set_tests_properties(fuzz_replay_${name} PROPERTIES TIMEOUT 120)
    if(ARG_DEPENDS)
      add_dependencies(fuzz_replay_${name} ${ARG_DEPENDS})
    endif()
  endif()
endfunction()

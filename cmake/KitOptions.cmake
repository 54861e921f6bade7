# Compile options shared by every target of the kit.

if(FPD_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# Shared objects are linked with --no-undefined so that a missing symbol shows
# at build time, not at dlopen. Clang links its sanitizer runtime into the
# program only, so its sanitized shared objects (FPD_SANITIZE, or the fuzz tree)
# leave the runtime's symbols undefined on purpose.
function(fpd_no_undefined target)
  if(NOT ((FPD_SANITIZE OR FPD_FUZZ) AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang"))
    target_link_options(${target} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# Options for the kit's own targets (not for third-party code).
function(fpd_target_options target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wno-unused-parameter)
  if(FPD_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  if(FPD_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's flow analysis gives false "maybe uninitialized" reports inside the
    # standard library once the sanitizers instrument it.
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
endfunction()

# A GoogleTest program whose tests are registered one by one with CTest.
function(fpd_add_test name)
  add_executable(${name} ${ARGN})
  fpd_target_options(${name})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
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

# Run by CTest: reads run paths back with readelf.
#   -DREADELF=<readelf> -DFILES=<file>[,<file>...]
#       a shipped program, library or plug-in: its RUNPATH (or RPATH) names
#       its own folder alone ($ORIGIN), never a folder of the build tree;
#       and the frame-grabber library's stand-in does not sit beside it under
#       the real library's name (a copied bin/ would then load the stand-in
#       in place of the installed library).
#   -DREADELF=<readelf> -DFOLDERS=<folder>[,<folder>...]
#       every ELF file of each folder (the build's programs, tests and
#       benchmarks among them): each entry of its run path is relative to its
#       own folder ($ORIGIN...), so no file reaches into the build tree by an
#       absolute path.
if(NOT READELF OR (NOT FILES AND NOT FOLDERS))
  message(FATAL_ERROR "usage: cmake -DREADELF=<readelf> -DFILES=<files> | -DFOLDERS=<folders> -P CheckRunpath.cmake")
endif()

string(REPLACE "," ";" FILES "${FILES}")
string(REPLACE "," ";" FOLDERS "${FOLDERS}")

set(failures)

# Appends to `failures` each entry of the RUNPATH and RPATH of `files` (a
# list) that does not match `pattern`, saying that only `allowed` is. One
# readelf reads them all: it starts slower than it reads a file.
function(check_runpath files pattern allowed)
  if(NOT files)
    return()
  endif()
  execute_process(COMMAND ${READELF} -d ${files} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${READELF} failed on ${files}")
  endif()
  # With several files, each one's listing follows a line "File: <name>".
  list(GET files 0 file)
  string(REPLACE "\n" ";" lines "${listing}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^File: (.*)$")
      set(file "${CMAKE_MATCH_1}")
    elseif(line MATCHES "\\((RUNPATH|RPATH)\\)[^[]*\\[([^]]*)\\]")
      string(REPLACE ":" ";" paths "${CMAKE_MATCH_2}")
      foreach(path IN LISTS paths)
        if(NOT path MATCHES "${pattern}")
          list(APPEND failures "${file} has the run path ${path} (only ${allowed} allowed)")
        endif()
      endforeach()
    endif()
  endforeach()
  set(failures "${failures}" PARENT_SCOPE)
endfunction()

set(shipped)
foreach(file IN LISTS FILES)
  if(NOT EXISTS ${file})
    list(APPEND failures "${file} does not exist")
    continue()
  endif()
  list(APPEND shipped ${file})
  get_filename_component(folder ${file} DIRECTORY)
  if(EXISTS ${folder}/libKYFGLib.so)
    list(APPEND failures "${folder}/libKYFGLib.so: the stand-in sits beside the shipped ${file}")
  endif()
endforeach()
check_runpath("${shipped}" "^\\$ORIGIN$" "$ORIGIN is")

set(binaries)
foreach(folder IN LISTS FOLDERS)
  file(GLOB candidates LIST_DIRECTORIES false ${folder}/*)
  foreach(file IN LISTS candidates)
    file(READ ${file} magic LIMIT 4 HEX)
    if(magic STREQUAL "7f454c46")
      list(APPEND binaries ${file})
    endif()
  endforeach()
endforeach()
if(FOLDERS AND NOT binaries)
  list(APPEND failures "no ELF file in ${FOLDERS}")
endif()
check_runpath("${binaries}" "^\\$ORIGIN(/|$)" "folders relative to $ORIGIN are")

if(failures)
  list(JOIN failures "\n" text)
  message(FATAL_ERROR "${text}")
endif()

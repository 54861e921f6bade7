# Run by CTest: fails when a shipped plug-in's RUNPATH (or RPATH) names any
# folder but its own ($ORIGIN), a folder of the build tree say, and when the
# frame-grabber library's stand-in sits beside it under the real library's
# name: a copied bin/ would then load the stand-in in place of the installed
# library.
#   -DREADELF=<readelf> -DPLUGIN=<file.so>
execute_process(COMMAND ${READELF} -d ${PLUGIN} OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${READELF} failed on ${PLUGIN}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "\\((RUNPATH|RPATH)\\)[^[]*\\[([^]]*)\\]")
    set(paths "${CMAKE_MATCH_2}")
    string(REPLACE ":" ";" paths "${paths}")
    foreach(path IN LISTS paths)
      if(NOT path MATCHES "^\\$ORIGIN")
        message(FATAL_ERROR "${PLUGIN} has the run path ${path} (only $ORIGIN is allowed)")
      endif()
    endforeach()
  endif()
endforeach()
get_filename_component(folder ${PLUGIN} DIRECTORY)
if(EXISTS ${folder}/libKYFGLib.so)
  message(FATAL_ERROR "${folder}/libKYFGLib.so: the stand-in sits beside the shipped plug-ins")
endif()

# Run by CTest: fails when a plug-in's dynamic symbol table holds anything
# but the exports it is allowed (a stray symbol can bind to another plug-in's
# copy of the same library code once both are loaded in one process).
#   -DNM=<nm> -DPLUGIN=<file.so> -DALLOWED=<name;name>
execute_process(COMMAND ${NM} -D --defined-only --format=posix ${PLUGIN}
                OUTPUT_VARIABLE listing RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${PLUGIN}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(found "")
foreach(line IN LISTS lines)
  if(line STREQUAL "")
    continue()
  endif()
  string(REGEX REPLACE " .*" "" symbol "${line}")
  list(APPEND found ${symbol})
  list(FIND ALLOWED ${symbol} index)
  if(index EQUAL -1)
    message(FATAL_ERROR "${PLUGIN} exports ${symbol}")
  endif()
endforeach()
foreach(symbol IN LISTS ALLOWED)
  list(FIND found ${symbol} index)
  if(index EQUAL -1)
    message(FATAL_ERROR "${PLUGIN} does not export ${symbol}")
  endif()
endforeach()

# Run by CTest: an event that a driver, the connection plug-ins or the host
# posts is named by its catalogue id (`ids::Evt_...`), never by its number.
# A number written in place of the id drifts from the catalogue unseen, and a
# client that tells events apart by id is the one that finds out. Scans the
# shipped sources under ROOTS (tests are left out: they may post a number the
# catalogue does not hold on purpose) for the three forms a number takes:
#   - a posting call with a number as its event: Fire(1011, ...),
#     FireEvent(...), FireClient(...), ClientEvent{1011, ...}
#   - a local constant of an event: kImageEvent = 1001, kEventSearch = 8
# and fails naming each, unless it finds exactly EXPECT of them (default 0).
#   -DROOTS=<folder,folder...> [-DEXPECT=<count>]
string(REPLACE "," ";" ROOTS "${ROOTS}")
if(NOT DEFINED EXPECT)
  set(EXPECT 0)
endif()
set(id "[A-Za-z0-9_]")
set(posting "(^|[^A-Za-z0-9_])(Fire|FireEvent|FireClient|ClientEvent)[ \t]*[({][ \t]*-?[0-9]")
set(constant "(^|[^A-Za-z0-9_])k((Evt|Event)${id}*|${id}*(Event|Evt))[ \t]*=[ \t]*[1-9]")
set(found 0)
foreach(root IN LISTS ROOTS)
  file(GLOB_RECURSE sources ${root}/*.h ${root}/*.cpp)
  foreach(source IN LISTS sources)
    if(source MATCHES "/tests/")
      continue()
    endif()
    file(STRINGS ${source} lines REGEX "${posting}|${constant}")
    foreach(line IN LISTS lines)
      string(STRIP "${line}" line)
      if(line MATCHES "^//")
        continue()
      endif()
      message("${source}: ${line}")
      math(EXPR found "${found} + 1")
    endforeach()
  endforeach()
endforeach()
if(NOT found EQUAL EXPECT)
  message(FATAL_ERROR "found ${found} event numbers written in place of their ids (expected ${EXPECT})")
endif()

# Compiles the German locale that the comma-locale tests switch to into
# ${LOCALE_DIR}/de_DE.UTF-8, once per build tree (CTest runs this as the setup
# of the fixture "fpd_comma_locale"). Where localedef or its locale sources
# are missing nothing is made and those tests skip; that is not a failure.
if(EXISTS "${LOCALE_DIR}/de_DE.UTF-8/LC_NUMERIC")
  return()
endif()
find_program(LOCALEDEF localedef)
if(NOT LOCALEDEF)
  message(STATUS "localedef not found: the comma-locale tests will skip")
  return()
endif()
file(MAKE_DIRECTORY "${LOCALE_DIR}")
execute_process(
  COMMAND "${LOCALEDEF}" -i de_DE -f UTF-8 "${LOCALE_DIR}/de_DE.UTF-8"
  RESULT_VARIABLE result OUTPUT_QUIET ERROR_QUIET)
if(NOT result EQUAL 0)
  message(STATUS "localedef failed (${result}): the comma-locale tests will skip")
endif()

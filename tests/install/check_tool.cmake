# A tool answers --help and --version (with the library's version) with
# status 0.  With PAGE, its man page and its --help list the same long
# options.
string(REGEX MATCH "^[0-9]+\\.[0-9]+" short "${VERSION}")
get_filename_component(name ${TOOL} NAME)
set(errors "")

execute_process(COMMAND ${TOOL} --version RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "(^|[^0-9.])${short}([^0-9]|$)")
  string(APPEND errors "${name} --version: status ${rc}, printed '${out}${err}', "
         "expected the version ${short}\n")
endif()
execute_process(COMMAND ${TOOL} --help RESULT_VARIABLE rc OUTPUT_VARIABLE help ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR help STREQUAL "")
  string(APPEND errors "${name} --help: status ${rc}, printed '${help}${err}'\n")
endif()

if(PAGE)
  string(REGEX MATCHALL "--[a-z][a-z0-9-]*" in_help "${help}")
  list(REMOVE_DUPLICATES in_help)
  # Options in the page are set in bold: *--name* or *-x, --name*.
  file(READ ${PAGE} page)
  string(REGEX MATCHALL "\\*(-[a-zA-Z], )?--[a-z][a-z0-9-]*\\*" marks "${page}")
  set(in_page "")
  foreach(mark IN LISTS marks)
    string(REGEX MATCH "--[a-z][a-z0-9-]*" option "${mark}")
    list(APPEND in_page ${option})
  endforeach()
  list(REMOVE_DUPLICATES in_page)
  foreach(option IN LISTS in_help)
    if(NOT option IN_LIST in_page)
      string(APPEND errors "${option}: in '${name} --help' but not in ${PAGE}\n")
    endif()
  endforeach()
  foreach(option IN LISTS in_page)
    if(NOT option IN_LIST in_help)
      string(APPEND errors "${option}: in ${PAGE} but not in '${name} --help'\n")
    endif()
  endforeach()
endif()

if(errors)
  message(FATAL_ERROR "${errors}")
endif()

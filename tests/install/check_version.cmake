cmake_minimum_required(VERSION 3.25)
# The version stands in four places that must agree with the project's:
# the header's macros, the identification string of every module in the
# shared library, the library's file name and soname, and the top entry of
# the packages' changelog.
string(REGEX MATCH "^([0-9]+)\\.([0-9]+)" short "${VERSION}")
set(major ${CMAKE_MATCH_1})
set(minor ${CMAKE_MATCH_2})
set(errors "")

file(READ ${HEADER} header)
foreach(macro "FC_VERSION_MAJOR ${major}" "FC_VERSION_MINOR ${minor}"
              "FC_VERSION_STRING \"${short}\"")
  if(NOT header MATCHES "#define ${macro}\n")
    string(APPEND errors "fc.h: no '#define ${macro}'\n")
  endif()
endforeach()

file(STRINGS ${LIB} idents REGEX "FC_VERSION [0-9]")
if(NOT idents)
  string(APPEND errors "${LIB}: no identification strings\n")
endif()
foreach(ident IN LISTS idents)
  if(NOT ident MATCHES "FC_VERSION ${major}\\.${minor},")
    string(APPEND errors "${LIB}: '${ident}' is not version ${short}\n")
  endif()
endforeach()

get_filename_component(file ${LIB} NAME)
if(NOT file STREQUAL "libfc.so.${VERSION}")
  string(APPEND errors "library file is ${file}, not libfc.so.${VERSION}\n")
endif()
execute_process(COMMAND ${READELF} -d ${LIB} OUTPUT_VARIABLE dynamic)
if(NOT dynamic MATCHES "Library soname: \\[libfc\\.so\\.${major}\\]")
  string(APPEND errors "${LIB}: soname is not libfc.so.${major}\n")
endif()

file(STRINGS ${CHANGELOG} top LIMIT_COUNT 1)
string(REGEX MATCH "^fc \\(([^)]*)\\) " entry "${top}")
if(NOT CMAKE_MATCH_1 STREQUAL VERSION)
  string(APPEND errors "${CHANGELOG}: the top entry is for '${CMAKE_MATCH_1}', not ${VERSION}\n")
endif()

if(errors)
  message(FATAL_ERROR "${errors}")
endif()

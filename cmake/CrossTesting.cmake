# Testing in cross builds (-m32, mingw-w64).
#
# GoogleTest: the host's libraries are the wrong architecture, so build it
# from Debian's sources (package googletest) with the project's compiler.
# Defines GTest::gtest, GTest::gtest_main, GTest::gmock and GTest::gmock_main
# as find_package(GTest) would.
set(FC_GOOGLETEST_SOURCE_DIR /usr/src/googletest
    CACHE PATH "GoogleTest sources for cross builds")
if(NOT EXISTS ${FC_GOOGLETEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "No GoogleTest sources in ${FC_GOOGLETEST_SOURCE_DIR}: "
                      "install the googletest package (scripts/install-deps.sh abi)")
endif()

set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)

# GoogleTest is not ours to keep warning-free: build it without the
# project's warning flags.
get_directory_property(fc_saved_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
add_subdirectory(${FC_GOOGLETEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${fc_saved_options}")

# Programs that run under an emulator (wine): ctest lists each program's
# tests by running it, with a short time limit, so the wine prefix must exist
# and wine's server be running before any listing starts (creating a prefix
# takes half a minute; starting the server, a second).
if(CMAKE_CROSSCOMPILING_EMULATOR)
  set(fc_prepare ${CMAKE_CURRENT_BINARY_DIR}/prepare-emulator.cmake)
  file(CONFIGURE OUTPUT ${fc_prepare} @ONLY CONTENT [=[
execute_process(COMMAND @CMAKE_CROSSCOMPILING_EMULATOR@ --start RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(WARNING "could not start the emulator: ${rc}")
endif()
]=])
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${fc_prepare})
endif()

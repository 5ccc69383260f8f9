# Run the reference and the raw host on the ABI job and compare their output
# byte for byte.  -DREFERENCE, -DRAWHOST, -DLIBRARY, -DWORK, and -DEMULATOR
# (a list, empty for programs of this machine) for the raw host.
set(reference_out ${WORK}/reference-stream.bin)
set(rawhost_out ${WORK}/rawhost-stream.bin)
file(REMOVE ${reference_out} ${rawhost_out})

execute_process(COMMAND ${REFERENCE} ${reference_out} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "reference failed: ${rc}")
endif()
execute_process(COMMAND ${EMULATOR} ${RAWHOST} ${LIBRARY} ${rawhost_out}
                WORKING_DIRECTORY ${WORK} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "raw host failed: ${rc}")
endif()

file(SIZE ${reference_out} reference_size)
file(SIZE ${rawhost_out} rawhost_size)
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${reference_out} ${rawhost_out}
                RESULT_VARIABLE differ)
if(differ)
  # Say where they part.
  file(READ ${reference_out} a HEX)
  file(READ ${rawhost_out} b HEX)
  string(LENGTH "${a}" la)
  string(LENGTH "${b}" lb)
  set(at 0)
  while(at LESS la AND at LESS lb)
    string(SUBSTRING "${a}" ${at} 2 x)
    string(SUBSTRING "${b}" ${at} 2 y)
    if(NOT x STREQUAL y)
      break()
    endif()
    math(EXPR at "${at} + 2")
  endwhile()
  math(EXPR offset "${at} / 2")
  message(FATAL_ERROR "streams differ: reference ${reference_size} bytes, raw host "
                      "${rawhost_size} bytes, first difference at byte ${offset}")
endif()
if(reference_size LESS 200)
  message(FATAL_ERROR "the reference stream is only ${reference_size} bytes")
endif()
message(STATUS "streams equal: ${reference_size} bytes")

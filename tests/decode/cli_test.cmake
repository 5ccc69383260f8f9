# fcdecode end to end: listing, pictures, planes out, check, and a damaged
# stream.  Run with -DFCDECODE=... -DMAKEJOB=... -DWORK=...
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})

function(run expect_rc)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL expect_rc)
    message(FATAL_ERROR "${ARGN}: exit ${rc}, wanted ${expect_rc}\n${out}\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

function(expect_match text pattern)
  if(NOT text MATCHES "${pattern}")
    message(FATAL_ERROR "no match for '${pattern}' in:\n${text}")
  endif()
endfunction()

run(0 ${MAKEJOB} ${WORK}/job.prn ${WORK}/sent 4 2 1)

run(0 ${FCDECODE} ${WORK}/job.prn --list)
expect_match("${out}" "^# read as 4 planes \\(colour and black swaths\\); quality 2 [^\n]*; data mode 2; left margin 65 columns\n")
expect_match("${out}" "\n       0  page-start '1'")
expect_match("${out}" "\n       5  advance 20 rows, total 20\n")
expect_match("${out}" "swath pen black, depth 1, quality, 6 bytes/column")
expect_match("${out}" "eject\n$")

run(0 ${FCDECODE} ${WORK}/job.prn --json)
expect_match("${out}" "^{\n  \"job\": {\"planes\": 4, ")
expect_match("${out}" "\"commands\": \\[\n    {\"offset\": 0, \"command\": \"page-start\", \"digit\": \"1\"},")
expect_match("${out}" "\"group\": \"colour\"")

run(0 ${FCDECODE} ${WORK}/job.prn --png ${WORK}/page.png --planes-out ${WORK}/got --top 4)
foreach(f page.png got/page-001-plane-0.pbm got/page-001-plane-3.pbm)
  if(NOT EXISTS ${WORK}/${f})
    message(FATAL_ERROR "${f} not written")
  endif()
endforeach()

# The host's planes: a directory, or the files themselves.
run(0 ${FCDECODE} ${WORK}/job.prn --top 4 --check ${WORK}/sent)
expect_match("${out}" "page 1 plane 3: expected [1-9][0-9]*, printed [0-9]+, missing 0, extra 0, fired twice 0\n")
run(0 ${FCDECODE} ${WORK}/job.prn --top 4 --check ${WORK}/got)
# Without --top the offsets come from lining the dots up with the planes.
run(0 ${FCDECODE} ${WORK}/job.prn --check ${WORK}/sent)
expect_match("${out}" "^note: top 4, left 0 \\(both found by aligning")

# Wrong geometry: the rows land elsewhere.
run(2 ${FCDECODE} ${WORK}/job.prn --top 0 --check ${WORK}/sent)
expect_match("${out}" "MISMATCH")
run(1 ${FCDECODE} ${WORK}/job.prn --check ${WORK}/sent/plane-0.pbm)
expect_match("${err}" "1 plane files for 1 page")

# A cut stream: its listing so far, then the offset and what is wrong.
file(READ ${WORK}/job.prn hex HEX)
string(SUBSTRING "${hex}" 0 200 hex)
string(REGEX REPLACE "(..)" "\\\\x\\1" esc "${hex}")
execute_process(COMMAND printf "${esc}" OUTPUT_FILE ${WORK}/cut.prn)
run(1 ${FCDECODE} ${WORK}/cut.prn)
expect_match("${err}" "cut.prn: offset 10: record length [0-9]+ runs past the end")
run(1 ${FCDECODE} ${WORK}/job.prn --planes 5)

# Inputs that are no stream: one line saying why, exit 1.
file(WRITE ${WORK}/empty.prn "")
foreach(bad "missing.prn: cannot open: No such file or directory" "empty.prn: empty file"
        "sent: is a directory")
  string(REGEX REPLACE ":.*" "" file "${bad}")
  run(1 ${FCDECODE} ${WORK}/${file})
  expect_match("${err}" "^fcdecode: [^\n]*${bad}[^\n]*\n$")
endforeach()

# A listing that cannot be written is an error.
if(EXISTS /dev/full)
  execute_process(COMMAND ${FCDECODE} ${WORK}/job.prn --list OUTPUT_FILE /dev/full
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 1 OR NOT err MATCHES "standard output: write error: No space left on device")
    message(FATAL_ERROR "listing to /dev/full: exit ${rc}\n${err}")
  endif()
endif()

# Plane count, quality and data mode come from the stream.
foreach(job "1 2 0" "1 4 1" "3 2 1" "6 2 1" "6 4 2" "4 0 1")
  separate_arguments(args UNIX_COMMAND "${job}")
  string(REPLACE " " "-" tag "${job}")
  run(0 ${MAKEJOB} ${WORK}/job-${tag}.prn ${WORK}/sent-${tag} ${args})
  list(GET args 0 planes)
  run(0 ${FCDECODE} ${WORK}/job-${tag}.prn)
  expect_match("${out}" "^# read as ${planes} plane")
  run(0 ${FCDECODE} ${WORK}/job-${tag}.prn --png ${WORK}/job-${tag}.png)
  run(0 ${FCDECODE} ${WORK}/job-${tag}.prn --check ${WORK}/sent-${tag})
endforeach()


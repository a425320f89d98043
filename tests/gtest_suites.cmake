# Read by CTest (TEST_INCLUDE_FILES) in the Windows build: lists the test program's cases and adds
# one CTest test per GoogleTest suite, named after the suite and running all its cases in one
# process. Under wine each process start costs about half a second, which one test per case paid
# some two hundred times. A failing test names its suite; its output names the failing case.
# Set before the include: QUINDLE_SUITES_PROGRAM, QUINDLE_SUITES_EMULATOR,
# QUINDLE_SUITES_DIRECTORY, QUINDLE_SUITES_PROPERTIES (a list of property names and values) and
# QUINDLE_SUITES_CMAKE (the cmake program, which CTest does not name).

execute_process(COMMAND ${QUINDLE_SUITES_EMULATOR} "${QUINDLE_SUITES_PROGRAM}" --gtest_list_tests
  WORKING_DIRECTORY "${QUINDLE_SUITES_DIRECTORY}" OUTPUT_VARIABLE listing ERROR_VARIABLE errors
  RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  # A test program that cannot list its cases fails the run under a name that says so.
  add_test(quindle_tests_listing "${QUINDLE_SUITES_CMAKE}" -E echo
    "${QUINDLE_SUITES_PROGRAM} --gtest_list_tests failed: ${status} ${errors}")
  set_tests_properties(quindle_tests_listing PROPERTIES WILL_FAIL TRUE)
  return()
endif()

# Suite lines start in the first column and end in a dot ("BothModes/InStep."), cases are
# indented; parameterised suites and cases carry a "# GetParam() = ..." remark.
string(REPLACE "\r" "" listing "${listing}")
string(REPLACE ";" "," listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  if(line MATCHES "^([A-Za-z_][A-Za-z0-9_/]*)\\.")
    set(suite "${CMAKE_MATCH_1}")
    add_test("${suite}" ${QUINDLE_SUITES_EMULATOR} "${QUINDLE_SUITES_PROGRAM}"
      "--gtest_filter=${suite}.*")
    set_tests_properties("${suite}" PROPERTIES
      WORKING_DIRECTORY "${QUINDLE_SUITES_DIRECTORY}" ${QUINDLE_SUITES_PROPERTIES})
  endif()
endforeach()

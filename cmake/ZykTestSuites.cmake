# Run by CTest (a TEST_INCLUDE_FILES script of zyk_add_test) before it runs
# any test: declares one CTest test for each GoogleTest suite of a test
# program, named <program>.<suite>, which runs the program on that suite
# alone.  The suites are listed once for each build of the program and kept
# in ZYK_TEST_SUITES_FILE.
#
# Each test of a suite is bounded by ZYK_TEST_TIMEOUT seconds in the
# program itself (ZYK_TEST_CASE_TIMEOUT, see tests/support/main.cpp), which
# names the test that ran over; CTest's own limit for the suite is that bound
# for every test of it.  A failing suite's output lists its failing tests
# (ctest --output-on-failure); one test alone runs as
#   <program> --gtest_filter=<suite>.<test>

if(NOT EXISTS "${ZYK_TEST_EXECUTABLE}")
  add_test("${ZYK_TEST_PROGRAM}_NOT_BUILT" "${ZYK_TEST_PROGRAM}_NOT_BUILT")
  set_tests_properties("${ZYK_TEST_PROGRAM}_NOT_BUILT" PROPERTIES LABELS "${ZYK_TEST_LABEL}")
  return()
endif()

if(NOT EXISTS "${ZYK_TEST_SUITES_FILE}" OR "${ZYK_TEST_EXECUTABLE}" IS_NEWER_THAN "${ZYK_TEST_SUITES_FILE}")
  execute_process(
    COMMAND "${ZYK_TEST_EXECUTABLE}" --gtest_list_tests
    WORKING_DIRECTORY "${ZYK_TEST_WORKING_DIRECTORY}"
    TIMEOUT 60
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE status)
  set(declarations "")
  if(NOT status EQUAL 0)
    # Declared as a test that fails, showing why, so that the other programs
    # still run.
    string(APPEND declarations
      "add_test([==[${ZYK_TEST_PROGRAM}_LIST_FAILED]==] [==[${ZYK_TEST_EXECUTABLE}]==] --gtest_list_tests)\n"
      "set_tests_properties([==[${ZYK_TEST_PROGRAM}_LIST_FAILED]==] PROPERTIES LABELS [==[${ZYK_TEST_LABEL}]==] "
      "WORKING_DIRECTORY [==[${ZYK_TEST_WORKING_DIRECTORY}]==] TIMEOUT 60)\n")
  else()
    # The listing: a suite on a line of its own ("Suite." or, for typed and
    # value-parameterised suites, "Prefix/Suite/0.  # TypeParam = ..."), then
    # its tests indented by two spaces.
    string(REPLACE ";" "\\;" listing "${listing}")
    string(REPLACE "\n" ";" lines "${listing}")
    set(suite "")
    set(count 0)
    foreach(line ${lines} "")
      if(line MATCHES "^  ")
        if(suite)
          math(EXPR count "${count} + 1")
        endif()
        continue()
      endif()
      if(suite AND count GREATER 0)
        math(EXPR limit "${ZYK_TEST_TIMEOUT} * ${count}")
        set(test "${ZYK_TEST_PROGRAM}.${suite}")
        string(APPEND declarations
          "add_test([==[${test}]==] [==[${ZYK_TEST_EXECUTABLE}]==] [==[--gtest_filter=${suite}.*]==])\n"
          "set_tests_properties([==[${test}]==] PROPERTIES LABELS [==[${ZYK_TEST_LABEL}]==] "
          "WORKING_DIRECTORY [==[${ZYK_TEST_WORKING_DIRECTORY}]==] TIMEOUT ${limit} "
          "ENVIRONMENT ZYK_TEST_CASE_TIMEOUT=${ZYK_TEST_TIMEOUT})\n")
      endif()
      set(suite "")
      set(count 0)
      if(line MATCHES "^([^ #]+)\\.")
        set(suite "${CMAKE_MATCH_1}")
        if(suite MATCHES "^DISABLED_|/DISABLED_")
          set(suite "")
        endif()
      endif()
    endforeach()
  endif()
  file(WRITE "${ZYK_TEST_SUITES_FILE}" "${declarations}")
endif()

include("${ZYK_TEST_SUITES_FILE}")

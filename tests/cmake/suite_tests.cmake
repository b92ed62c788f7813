# Run by ctest (through the include file that quenlow_suite_tests writes) when
# a test program is newer than its list: asks the program for its tests and
# writes one ctest test per test suite, which runs the suite's tests in one
# process. Failures name the failing tests in the program's output.
#
# In: EXE, LIST_FILE, PREFIX, FILTER (a gtest filter, "" for all), WORKDIR,
# ENV (";"-separated VAR=VALUE), FIXTURE (the fixture each test requires).
set(list_args --gtest_list_tests)
if(FILTER)
  list(APPEND list_args "--gtest_filter=${FILTER}")
endif()
execute_process(COMMAND "${EXE}" ${list_args}
  WORKING_DIRECTORY "${WORKDIR}"
  OUTPUT_VARIABLE listing RESULT_VARIABLE result ERROR_VARIABLE errors
  TIMEOUT 60)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${EXE} --gtest_list_tests failed (${result}): ${errors}")
endif()

# A negative filter ("-A*:B*") applies to every suite's run too.
set(negative "")
if(FILTER MATCHES "^-")
  set(negative "${FILTER}")
elseif(FILTER MATCHES "-")
  string(REGEX REPLACE "^[^-]*" "" negative "${FILTER}")
endif()

set(out "")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
  # Suites start at the line's first column and end with a dot (typed suites
  # add "  # TypeParam = ..."); test names are indented.
  if(line MATCHES "^([A-Za-z0-9_/]+)\\.( .*)?$")
    set(suite "${CMAKE_MATCH_1}")
    string(APPEND out
      "add_test([==[${PREFIX}${suite}]==] [==[${EXE}]==] [==[--gtest_filter=${suite}.*${negative}]==])\n"
      "set_tests_properties([==[${PREFIX}${suite}]==] PROPERTIES WORKING_DIRECTORY [==[${WORKDIR}]==]"
      " ENVIRONMENT [==[${ENV}]==] FIXTURES_REQUIRED [==[${FIXTURE}]==])\n")
  endif()
endforeach()
file(WRITE "${LIST_FILE}" "${out}")

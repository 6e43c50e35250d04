# Fails when a test of the build in BUILD has no label (`ctest -L` would
# never run it) or a name that ends in a bare number (a parameterized test
# without a name generator).
execute_process(COMMAND ${CTEST} --test-dir ${BUILD} -N -LE . OUTPUT_VARIABLE unlabelled
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "ctest -N failed (${status})")
endif()
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]+" found "${unlabelled}")
if(found)
  list(JOIN found "\n  " list)
  message(FATAL_ERROR "Tests without a label:\n  ${list}")
endif()

execute_process(COMMAND ${CTEST} --test-dir ${BUILD} -N OUTPUT_VARIABLE all RESULT_VARIABLE status)
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]+" tests "${all}")
list(LENGTH tests count)
if(count EQUAL 0)
  message(FATAL_ERROR "ctest -N lists no tests in ${BUILD}")
endif()
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]*/[0-9]+\n" numbered "${all}")
if(numbered)
  list(JOIN numbered "  " list)
  message(FATAL_ERROR "Tests known by a number:\n  ${list}")
endif()
message(STATUS "${count} tests, each with a label and a name")

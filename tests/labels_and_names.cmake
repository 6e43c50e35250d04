# Fails when a test of the build in BUILD has no label (`ctest -L` would
# never run it) or a name that is not readable (a parameterized test without
# a name generator, or with a parameter that cannot be printed).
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
# A parameter with neither a name nor a way to print it shows as its index
# or as its bytes ("16-byte object <50-00 ...>").
string(REGEX MATCHALL "Test +#[0-9]+: [^\n]*(/[0-9]+[ \n]|byte object <)[^\n]*" unreadable
       "${all}")
if(unreadable)
  list(JOIN unreadable "\n  " list)
  message(FATAL_ERROR "Tests known by a number or by bytes:\n  ${list}")
endif()
message(STATUS "${count} tests, each with a label and a name")

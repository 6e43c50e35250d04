# The short fuzz run: the committed corpus in CORPUS is only read, and new
# inputs go to SCRATCH, emptied first, so that each run fuzzes the same start.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
execute_process(COMMAND ${FUZZER} -runs=200000 -max_total_time=4 -seed=1 -max_len=512 -timeout=5
                        ${SCRATCH} ${CORPUS}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the fuzzer ended with ${status}")
endif()

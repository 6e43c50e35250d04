# The short fuzz run of FUZZER with OPTIONS: the committed corpus in CORPUS
# is only read, and new inputs go to SCRATCH, emptied first, so that each run
# fuzzes the same start.
file(REMOVE_RECURSE ${SCRATCH})
file(MAKE_DIRECTORY ${SCRATCH})
separate_arguments(options UNIX_COMMAND "${OPTIONS}")
execute_process(COMMAND ${FUZZER} ${options} ${SCRATCH} ${CORPUS}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the fuzzer ended with ${status}")
endif()

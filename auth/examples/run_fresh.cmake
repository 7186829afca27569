# Runs PROGRAM on a database in a freshly emptied DIR and fails when the program does.
file(REMOVE_RECURSE "${DIR}")
file(MAKE_DIRECTORY "${DIR}")
execute_process(COMMAND "${PROGRAM}" "${DIR}/auth.db" RESULT_VARIABLE rc)
file(REMOVE_RECURSE "${DIR}")
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} answered ${rc}")
endif()

# Runs a test program's sound tests through the test launcher with a home and a
# temporary folder of their own, then checks that nothing was made in that home's
# PulseAudio folder and nothing is left in the temporary folder.
# cmake -DLAUNCHER=... -DPROGRAM=... -DFILTER=... -DWORK=... -P CheckTestFolders.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/home" "${WORK}/tmp")
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env HOME=${WORK}/home TMPDIR=${WORK}/tmp --unset=XDG_RUNTIME_DIR
          --unset=PULSE_RUNTIME_PATH --unset=PULSE_COOKIE --unset=PULSE_SERVER
          ${LAUNCHER} ${PROGRAM} --gtest_filter=${FILTER}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "the tests ${FILTER} failed (${result}):\n${output}")
endif()
file(GLOB_RECURSE made LIST_DIRECTORIES true "${WORK}/home/*")
file(GLOB left LIST_DIRECTORIES true "${WORK}/tmp/*")
file(REMOVE_RECURSE "${WORK}")
if(made)
  message(FATAL_ERROR "the tests ${FILTER} made files in the home: ${made}")
endif()
if(left)
  message(FATAL_ERROR "the tests ${FILTER} left in the temporary folder: ${left}")
endif()

# Runs the table generator into a fresh folder and fails unless every file it writes
# is byte for byte the committed one. The source data is checked first: when it is not
# the file the tables were made from, the tables cannot match, and the message says so.
if(NOT EXISTS ${SOFA})
  message(FATAL_ERROR "effecttables: the HRTF source data ${SOFA} is missing (libmysofa's data package)")
endif()
file(SHA256 ${SOFA} actual)
if(NOT actual STREQUAL SOFA_SHA256)
  # The explanation goes out unwrapped, so that a reader (and the test of this check)
  # finds it whole.
  message(NOTICE
    "effecttables: the HRTF source data ${SOFA} is not the file the committed tables were made from "
    "(SHA-256 ${actual}, expected ${SOFA_SHA256}). The data changed with the libmysofa package: regenerate "
    "the tables with tools/effecttables, check them with the effects tests, and pin the new hash in "
    "tools/effecttables/CMakeLists.txt.")
  message(FATAL_ERROR "effecttables: the HRTF source data changed")
endif()
file(REMOVE_RECURSE ${OUTPUT})
file(MAKE_DIRECTORY ${OUTPUT})
execute_process(COMMAND ${GENERATOR} --sofa ${SOFA} ${OUTPUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "effecttables failed: ${status}")
endif()
foreach(name HrtfTables.cpp ConvolverDirectTables.cpp ConvolverTailTables.cpp RoomTables.cpp)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUTPUT}/${name} ${COMMITTED}/${name}
                  RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    message(FATAL_ERROR "${name}: the committed table differs from what tools/effecttables writes now")
  endif()
endforeach()
file(REMOVE_RECURSE ${OUTPUT})

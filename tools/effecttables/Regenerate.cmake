# Runs the table generator into a fresh folder and fails unless every file it writes
# is byte for byte the committed one.
file(REMOVE_RECURSE ${OUTPUT})
file(MAKE_DIRECTORY ${OUTPUT})
execute_process(COMMAND ${GENERATOR} ${OUTPUT} RESULT_VARIABLE status)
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

# Fails unless every freshly built stub image equals the committed one byte for byte.
foreach(id IN LISTS IDS)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${BUILT}/stub_${id}.bin ${COMMITTED}/stub_${id}.bin
                  RESULT_VARIABLE differs)
  if(differs)
    list(APPEND stale ${id})
  endif()
endforeach()
if(stale)
  message(FATAL_ERROR "stub images ${stale} differ from res/stubs/ (rebuild them with the target stub_images_update)")
endif()
message(STATUS "all stub images reproduced")

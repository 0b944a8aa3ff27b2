# The layer check refuses an include that points up and passes one that
# points down.
set(dir "${CMAKE_CURRENT_BINARY_DIR}/check_layer_test")
file(MAKE_DIRECTORY "${dir}")
file(WRITE "${dir}/down.h" "#include \"host/world/world_sdk.h\"\n#include <vector>\n")
file(WRITE "${dir}/up.h" "#include \"host/world/world_sdk.h\"\n  #  include \"host/bot_host.h\"\n")
foreach(case "down.h;0" "up.h;1")
  list(GET case 0 file)
  list(GET case 1 should_fail)
  execute_process(COMMAND ${CMAKE_COMMAND} "-DFILES=${dir}/${file}" "-DALLOWED=match|host/world"
                          "-DSTAMP=${dir}/stamp" -P "${CHECK}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(should_fail AND status EQUAL 0)
    message(FATAL_ERROR "${file}: an upward include passed the layer check")
  endif()
  if(NOT should_fail AND NOT status EQUAL 0)
    message(FATAL_ERROR "${file}: a downward include failed the layer check: ${err}")
  endif()
  if(should_fail AND NOT err MATCHES "host/bot_host.h")
    message(FATAL_ERROR "${file}: the refusal does not name the include: ${err}")
  endif()
endforeach()

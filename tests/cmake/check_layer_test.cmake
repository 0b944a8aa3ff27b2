# The layer check refuses an include that points up and passes one that
# points down; it refuses a definition whose declaration sits in a header of
# another folder, and passes one declared beside it or kept to its file.
cmake_minimum_required(VERSION 3.25)
set(dir "${CMAKE_CURRENT_BINARY_DIR}/check_layer_test")
file(REMOVE_RECURSE "${dir}")
file(MAKE_DIRECTORY "${dir}/low" "${dir}/high")
file(WRITE "${dir}/down.h" "#include \"host/world/world_sdk.h\"\n#include <vector>\n")
file(WRITE "${dir}/up.h" "#include \"host/world/world_sdk.h\"\n  #  include \"host/bot_host.h\"\n")
# low/ports.h declares Apply; high/own.h declares Own and reaches low/ through low/types.h.
file(WRITE "${dir}/low/types.h" "#include \"low/ports.h\"\nstruct Types {\n  int Member(int x);\n};\n")
file(WRITE "${dir}/low/ports.h"
     "// Apply(x) in a comment is no declaration\nbool Apply(int& value,\n           int text);\ninline int Inline(int x) { return x; }\n")
file(WRITE "${dir}/high/own.h" "#include \"low/types.h\"\nbool Own(int x);\n")
file(WRITE "${dir}/high/upward.cpp"
     "#include \"high/own.h\"\n\nnamespace tarnel {\n\nbool Apply(int& value, int text) {\n  return value == text;\n}\n\n}  // namespace tarnel\n")
file(WRITE "${dir}/high/beside.cpp"
     "#include \"high/own.h\"\n\nnamespace tarnel {\nnamespace {\n\nbool Apply(int& value, int text) {\n  return value == text;\n}\n\n}  // namespace\n\nbool Own(int x) {\n  int v = x;\n  return Apply(v, x);\n}\nint Types::Member(int x) {\n  return Inline(x);\n}\n\n}  // namespace tarnel\n")
foreach(case "down.h;match|host/world;0;" "up.h;match|host/world;1;host/bot_host.h"
             "high/upward.cpp;high|low;1;defines Apply, which \"low/ports.h\""
             "high/beside.cpp;high|low;0;")
  list(GET case 0 file)
  list(GET case 1 allowed)
  list(GET case 2 should_fail)
  list(GET case 3 named)
  execute_process(COMMAND ${CMAKE_COMMAND} "-DFILES=${dir}/${file}" "-DALLOWED=${allowed}"
                          "-DSTAMP=${dir}/stamp" "-DROOT=${dir}" -P "${CHECK}"
                  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(should_fail AND status EQUAL 0)
    message(FATAL_ERROR "${file}: the layer check passed what points up")
  endif()
  if(NOT should_fail AND NOT status EQUAL 0)
    message(FATAL_ERROR "${file}: the layer check refused what points down: ${err}")
  endif()
  string(REPLACE "\n  " " " err "${err}")
  if(should_fail AND NOT err MATCHES "${named}")
    message(FATAL_ERROR "${file}: the refusal does not say what points up: ${err}")
  endif()
endforeach()

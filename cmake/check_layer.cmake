# Fails when a file of a layer includes a project header from a folder the
# layer may not reach: includes point down, never up or sideways.
#   -DFILES=a|b -DALLOWED=dir|dir -DSTAMP=file
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" FILES "${FILES}")
string(REPLACE "|" ";" ALLOWED "${ALLOWED}")
foreach(file IN LISTS FILES)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
    get_filename_component(dir "${header}" DIRECTORY)
    if(dir STREQUAL "")
      continue()  # a generated or local header
    endif()
    if(NOT dir IN_LIST ALLOWED)
      message(FATAL_ERROR "${file}: includes \"${header}\", above its layer (it may include: ${ALLOWED})")
    endif()
  endforeach()
endforeach()
file(TOUCH "${STAMP}")

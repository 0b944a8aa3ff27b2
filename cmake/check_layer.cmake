# Fails when a file of a layer includes a project header from a folder the
# layer may not reach: includes point down, never up or sideways. With ROOT
# (the source folder) it also fails when a source defines a free function
# that a header of another folder declares: the declaration would sit below
# its definition, a link upward that no include shows.
#   -DFILES=a|b -DALLOWED=dir|dir -DSTAMP=file [-DROOT=dir]
cmake_minimum_required(VERSION 3.25)
string(REPLACE "|" ";" FILES "${FILES}")
string(REPLACE "|" ";" ALLOWED "${ALLOWED}")

# The project headers a file includes, as written ("match/match.h").
function(project_includes file out)
  file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  set(headers "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]+)\".*" "\\1" header "${line}")
    list(APPEND headers "${header}")
  endforeach()
  set(${out} "${headers}" PARENT_SCOPE)
endfunction()

foreach(file IN LISTS FILES)
  project_includes("${file}" headers)
  foreach(header IN LISTS headers)
    get_filename_component(dir "${header}" DIRECTORY)
    if(dir STREQUAL "")
      continue()  # a generated or local header
    endif()
    if(NOT dir IN_LIST ALLOWED)
      message(FATAL_ERROR "${file}: includes \"${header}\", above its layer (it may include: ${ALLOWED})")
    endif()
  endforeach()
endforeach()

# Free functions a source defines: a line at the left margin that opens a
# body, outside an unnamed namespace, neither static nor a member.
function(defined_functions file out)
  file(STRINGS "${file}" lines)
  set(names "")
  set(unnamed OFF)
  foreach(line IN LISTS lines)
    if(line MATCHES "^namespace[ \t]*{")
      set(unnamed ON)
    elseif(unnamed AND line MATCHES "^}[ \t]*//[ \t]*namespace[ \t]*$")
      set(unnamed OFF)
    elseif(NOT unnamed AND line MATCHES "^[A-Za-z_]" AND line MATCHES "{[ \t]*$"
           AND NOT line MATCHES "^(static|namespace|class|struct|enum|union|template|using|extern)[ \t]"
           AND line MATCHES "[ \t*&]([A-Za-z_][A-Za-z0-9_]*)\\(")
      list(APPEND names "${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

if(DEFINED ROOT)
  foreach(file IN LISTS FILES)
    if(NOT file MATCHES "\\.cpp$")
      continue()
    endif()
    defined_functions("${file}" names)
    if(NOT names)
      continue()
    endif()
    file(RELATIVE_PATH rel "${ROOT}" "${file}")
    get_filename_component(own_dir "${rel}" DIRECTORY)
    # Every project header the source reaches, through headers too.
    project_includes("${file}" pending)
    set(seen "")
    while(pending)
      list(POP_FRONT pending header)
      if(header IN_LIST seen OR NOT EXISTS "${ROOT}/${header}")
        continue()
      endif()
      list(APPEND seen "${header}")
      project_includes("${ROOT}/${header}" more)
      list(APPEND pending ${more})
      get_filename_component(dir "${header}" DIRECTORY)
      if(dir STREQUAL own_dir)
        continue()
      endif()
      # A declaration at the left margin: the name, then a bodiless line.
      file(STRINGS "${ROOT}/${header}" declarations REGEX "^[A-Za-z_][^{]*[ \t*&][A-Za-z_][A-Za-z0-9_]*\\([^{]*$")
      foreach(name IN LISTS names)
        foreach(declaration IN LISTS declarations)
          if(declaration MATCHES "[ \t*&]${name}\\(" AND NOT declaration MATCHES "^(return|using|#)")
            message(FATAL_ERROR "${file}: defines ${name}, which \"${header}\" declares below its layer; declare it beside its definition")
          endif()
        endforeach()
      endforeach()
    endwhile()
  endforeach()
endif()
file(TOUCH "${STAMP}")

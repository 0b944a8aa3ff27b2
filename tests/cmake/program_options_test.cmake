# Each program answers --help and --version with no display at all, and
# refuses an unknown option with exit status 2 and its usage line.
#   cmake -DPROGRAM=path/to/tarnelzone -P program_options_test.cmake
get_filename_component(name "${PROGRAM}" NAME)
function(expect status pattern stream)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY --unset=WAYLAND_DISPLAY
                          --unset=QT_QPA_PLATFORM "${PROGRAM}" ${ARGN}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 20)
  if(NOT rc STREQUAL "${status}")
    message(FATAL_ERROR "${name} ${ARGN}: exit ${rc}, not ${status}\n${out}${err}")
  endif()
  if(NOT "${${stream}}" MATCHES "${pattern}")
    message(FATAL_ERROR "${name} ${ARGN}: ${stream} does not match '${pattern}':\n${out}${err}")
  endif()
endfunction()
expect(0 "^usage: ${name} \\[--help\\]" out --help)
expect(0 "^${name} [0-9]+\\.[0-9]+\\.[0-9]+ " out --version)
expect(0 "^127\\.0\\.0\\.1:6670\n$" out --check-host 127.0.0.1)
expect(2 "not a host name or host:port" err --check-host 127.0.0.1:6670x)
expect(2 "unknown option '--bogus'\nusage: ${name} " err --bogus)

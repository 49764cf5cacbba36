# SPDX-License-Identifier: MIT
# The import library of a 32-bit kelvo_L.dll: callers of __stdcall functions
# ask for _Name@N, the DLL exports Name. Writes the decorated .def from the
# core's symbols and has dlltool map each decorated name to its export.
#   cmake -DNM=... -DDLLTOOL=... -DOBJECTS=libkelvo_core.a -DDEF=kelvo_L.def
#         -DDLL=kelvo_L.dll -DIMPLIB=kelvo_L.lib -P stdcall_import.cmake
execute_process(COMMAND ${NM} -g --defined-only ${OBJECTS} OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} ${OBJECTS} failed")
endif()
file(STRINGS ${DEF} def_lines REGEX "^    [A-Za-z_]")
set(decorated "LIBRARY ${DLL}\nEXPORTS\n")
foreach(line IN LISTS def_lines)
  string(STRIP "${line}" name)
  if(NOT symbols MATCHES " T _${name}(@[0-9]+)\n")
    message(FATAL_ERROR "${name}: no __stdcall definition in ${OBJECTS}")
  endif()
  string(APPEND decorated "    ${name}${CMAKE_MATCH_1}\n")
endforeach()
get_filename_component(dir ${IMPLIB} DIRECTORY)
file(WRITE ${dir}/kelvo_L-stdcall.def "${decorated}")
execute_process(COMMAND ${DLLTOOL} --kill-at -d ${dir}/kelvo_L-stdcall.def -D ${DLL} -l ${IMPLIB} RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} failed")
endif()

# SPDX-License-Identifier: MIT
# kelvo_L.dll as Windows programs expect it: no "lib" prefix, exactly the
# version script's names exported undecorated, a .def file of them and an
# import library kelvo_L.lib beside it, the C and C++ runtimes linked in so
# that it imports system DLLs only. Included from library/CMakeLists.txt.
set(kelvo_map ${CMAKE_CURRENT_SOURCE_DIR}/kelvo_L/kelvo_L.map)
set(kelvo_def ${CMAKE_CURRENT_BINARY_DIR}/kelvo_L.def)
file(STRINGS ${kelvo_map} kelvo_map_lines REGEX "^ +[A-Za-z_][A-Za-z0-9_]*;$")
set(kelvo_exports "")
foreach(line IN LISTS kelvo_map_lines)
  string(STRIP "${line}" name)
  string(REPLACE ";" "" name "${name}")
  list(APPEND kelvo_exports ${name})
endforeach()
list(JOIN kelvo_exports "\n    " kelvo_def_names)
file(CONFIGURE OUTPUT ${kelvo_def} CONTENT "LIBRARY kelvo_L.dll\nEXPORTS\n    ${kelvo_def_names}\n")

set_target_properties(kelvo_L PROPERTIES
  PREFIX "" IMPORT_PREFIX "" IMPORT_SUFFIX ".lib"
  LINK_DEPENDS "${kelvo_map};${kelvo_def}")
target_link_libraries(kelvo_core PUBLIC setupapi hid)
target_link_options(kelvo_L PRIVATE -static -Wl,--no-undefined)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # 32-bit: the exports are __stdcall (KELVO_CALL); their names lose the
  # @N decoration in the DLL, and the import library maps the decorated
  # names that callers use to them (cmake/stdcall_import.cmake).
  target_link_options(kelvo_L PRIVATE -Wl,--kill-at)
  add_custom_command(TARGET kelvo_L POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DDLLTOOL=${CMAKE_DLLTOOL}
            -DOBJECTS=$<TARGET_FILE:kelvo_core> -DDEF=${kelvo_def} -DDLL=$<TARGET_FILE_NAME:kelvo_L>
            -DIMPLIB=$<TARGET_LINKER_FILE:kelvo_L>
            -P ${PROJECT_SOURCE_DIR}/cmake/stdcall_import.cmake
    VERBATIM)
else()
  target_sources(kelvo_L PRIVATE ${kelvo_def})
endif()
install(FILES ${kelvo_def} DESTINATION lib COMPONENT dev)
target_compile_definitions(kelvo_core PRIVATE NOMINMAX WIN32_LEAN_AND_MEAN)

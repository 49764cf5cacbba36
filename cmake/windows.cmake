# SPDX-License-Identifier: MIT
# Windows (MinGW-w64, cmake/mingw-w64-*.cmake): the library as kelvo_L.dll,
# the command-line tool, the examples, the tests that need no POSIX fixture
# (run under Wine, the toolchain's emulator) and a zip of the DLL, its import
# library, the header and kelvo.exe. The emulator, the PC/SC driver and the
# demo (no Qt 6 for MinGW in Debian) stay Linux-only.

# CLI11 and nlohmann-json are header-only: the build machine's headers, seen
# through a folder that holds only them (its /usr/include would hide the
# target's C library). Their packages' own files then find the targets made.
find_path(KELVO_CLI11_INCLUDE CLI/CLI.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
find_path(KELVO_JSON_INCLUDE nlohmann/json.hpp PATHS /usr/include NO_CMAKE_FIND_ROOT_PATH REQUIRED)
set(kelvo_host_headers ${PROJECT_BINARY_DIR}/host-headers)
file(MAKE_DIRECTORY ${kelvo_host_headers})
file(CREATE_LINK ${KELVO_CLI11_INCLUDE}/CLI ${kelvo_host_headers}/CLI SYMBOLIC)
file(CREATE_LINK ${KELVO_JSON_INCLUDE}/nlohmann ${kelvo_host_headers}/nlohmann SYMBOLIC)
foreach(target CLI11::CLI11 nlohmann_json::nlohmann_json)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${kelvo_host_headers})
endforeach()

# Programs carry their C and C++ runtimes: they run with kelvo_L.dll alone,
# which sits beside them.
add_link_options(-static)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

# Tests and the discovery of their cases run the programs under Wine, in a
# prefix of this build's own (wine-run; ./build.sh windows initialises it).
find_program(KELVO_WINE NAMES wine)
find_program(KELVO_WINESERVER NAMES wineserver)
if(KELVO_WINE AND KELVO_WINESERVER AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(KELVO_WINEPREFIX ${PROJECT_BINARY_DIR}/wine CACHE PATH "Wine prefix of the Windows build's tests")
  file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/wine-run @ONLY CONTENT [[#!/bin/sh
# Runs a program of the Windows build under Wine, in the build's own prefix.
export WINEPREFIX="${WINEPREFIX:-@KELVO_WINEPREFIX@}"
export WINEDEBUG="${WINEDEBUG:--all}"
# The prefix's server (kept 10 s between programs) writes to no terminal: a
# serial port's terminal that hangs up makes it print its whole state.
"@KELVO_WINESERVER@" -p10 >/dev/null 2>&1 </dev/null
exec "@KELVO_WINE@" "$@"
]])
  file(CHMOD ${PROJECT_BINARY_DIR}/wine-run PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
       GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_BINARY_DIR}/wine-run)
endif()

add_subdirectory(protocol)
add_subdirectory(formats)
add_subdirectory(library)
add_subdirectory(tools/kelvo)
add_subdirectory(examples)
# bench/run sets this one's reads under Wine beside the Linux build's.
add_executable(read_loop bench/read_loop.c)
target_link_libraries(read_loop PRIVATE kelvo_L)

if(KELVO_BUILD_TESTS)
  enable_testing()
  add_subdirectory(tests/windows)
endif()

include(packaging/windows.cmake)

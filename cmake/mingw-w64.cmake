# SPDX-License-Identifier: MIT
# Cross-compiling for Windows with MinGW-w64, included by the toolchain file
# of each processor after it sets CMAKE_SYSTEM_PROCESSOR and
# KELVO_MINGW_TRIPLET. Programs built here run under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${KELVO_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KELVO_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${KELVO_MINGW_TRIPLET}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${KELVO_MINGW_TRIPLET})
# Programs from the build machine, libraries and headers of the target only;
# header-only packages (CLI11, nlohmann-json) come from the build machine's
# CMake package folders.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

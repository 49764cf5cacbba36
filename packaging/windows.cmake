# SPDX-License-Identifier: MIT
# Windows install and the zip CPack makes of it (cpack -G ZIP in build-win/):
# bin/kelvo_L.dll and bin/kelvo.exe, lib/kelvo_L.lib and lib/kelvo_L.def,
# include/kelvo/kelvo_L.h.
install(TARGETS kelvo_L
  RUNTIME DESTINATION bin COMPONENT runtime
  ARCHIVE DESTINATION lib COMPONENT dev
  PUBLIC_HEADER DESTINATION include/kelvo COMPONENT dev)
install(TARGETS kelvo RUNTIME DESTINATION bin COMPONENT tools)

set(CPACK_PACKAGE_NAME kelvo_L)
set(CPACK_PACKAGE_VENDOR "kelvo developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Driver library and command-line tool for the contactless smart-card reader")
set(CPACK_GENERATOR ZIP)
set(CPACK_STRIP_FILES ON)  # the debug information stays in the build
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(CPACK_SYSTEM_NAME win64)
else()
  set(CPACK_SYSTEM_NAME win32)
endif()
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
include(CPack)

# SPDX-License-Identifier: MIT
# Install rules, the pkg-config module, the CMake package, the udev rule, man
# pages and CPack's Debian packages (cpack -G DEB; debian/ builds them with
# debhelper instead). Components: runtime (the library and udev rule), dev
# (header, link, .pc, CMake files, kelvo_L(3), the HTML reference), tools
# (kelvo-emu) and demo (kelvo-demo).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KELVO_UDEV_RULES_DIR "lib/udev/rules.d" CACHE STRING "Folder of udev rules, under the prefix")

# The library.
install(TARGETS kelvo_L EXPORT kelvo_LTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelvo COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelvo)
install(FILES packaging/60-kelvo.rules DESTINATION ${KELVO_UDEV_RULES_DIR} COMPONENT runtime)

# pkg-config: paths relative to the prefix when they lie under it.
foreach(kind LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${kind}}")
    set(KELVO_PC_${kind} "${CMAKE_INSTALL_${kind}}")
  else()
    set(KELVO_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()
configure_file(packaging/kelvo_L.pc.in ${PROJECT_BINARY_DIR}/kelvo_L.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kelvo_L.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# CMake package: find_package(kelvo_L 1 CONFIG) and the target kelvo_L::kelvo_L.
set(kelvo_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/kelvo_L)
install(EXPORT kelvo_LTargets NAMESPACE kelvo_L:: DESTINATION ${kelvo_cmake_dir} COMPONENT dev)
configure_package_config_file(packaging/kelvo_LConfig.cmake.in ${PROJECT_BINARY_DIR}/kelvo_LConfig.cmake
  INSTALL_DESTINATION ${kelvo_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kelvo_LConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kelvo_LConfig.cmake ${PROJECT_BINARY_DIR}/kelvo_LConfigVersion.cmake
  DESTINATION ${kelvo_cmake_dir} COMPONENT dev)

# The HTML reference, where doxygen built it (doc/).
if(TARGET doc)
  install(DIRECTORY ${PROJECT_BINARY_DIR}/doc/html/ DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libkelvo-l-dev/html
    COMPONENT dev)
endif()

# Programs.
install(TARGETS kelvo kelvo-emu RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
if(TARGET Demo)
  # Demo runs in a folder of the user's own; kelvo-demo starts it there.
  set(KELVO_DEMO_BINARY ${CMAKE_INSTALL_FULL_LIBEXECDIR}/kelvo/Demo)
  set(KELVO_DEMO_SHARE ${CMAKE_INSTALL_FULL_DATADIR}/kelvo-demo)
  configure_file(packaging/kelvo-demo.in ${PROJECT_BINARY_DIR}/kelvo-demo @ONLY)
  install(TARGETS Demo RUNTIME DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/kelvo COMPONENT demo)
  install(PROGRAMS ${PROJECT_BINARY_DIR}/kelvo-demo DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT demo)
  install(FILES demo/resources/samples/m1pas.pwd demo/resources/samples/mlpas.pwd
    DESTINATION ${CMAKE_INSTALL_DATADIR}/kelvo-demo COMPONENT demo)
  if(TARGET demo_help)
    install(FILES ${PROJECT_BINARY_DIR}/demo/zarnhelp.chm DESTINATION ${CMAKE_INSTALL_DATADIR}/kelvo-demo COMPONENT demo)
  endif()
  install(FILES packaging/kelvo-demo.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT demo)
  install(FILES demo/resources/icons/icon128.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps
    RENAME kelvo-demo.png COMPONENT demo)
endif()

# The PC/SC driver: the USB bundle pcscd's hot-plug reads, the same driver
# under serial/ for reader.conf entries, and an example entry.
if(TARGET ifd_kelvo)
  set(KELVO_PCSC_DRIVERS_DIR "lib/pcsc/drivers" CACHE STRING "pcscd's driver folder, under the prefix")
  set(kelvo_bundle ${KELVO_PCSC_DRIVERS_DIR}/ifd-kelvo.bundle/Contents)
  install(TARGETS ifd_kelvo LIBRARY DESTINATION ${kelvo_bundle}/Linux COMPONENT pcsc)
  get_property(kelvo_plist GLOBAL PROPERTY KELVO_IFD_PLIST)
  install(FILES ${kelvo_plist} DESTINATION ${kelvo_bundle} COMPONENT pcsc)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/pcsc/serial)
  file(CREATE_LINK ../ifd-kelvo.bundle/Contents/Linux/libifd_kelvo.so ${PROJECT_BINARY_DIR}/pcsc/serial/libifd_kelvo.so
    SYMBOLIC)
  install(FILES ${PROJECT_BINARY_DIR}/pcsc/serial/libifd_kelvo.so DESTINATION ${KELVO_PCSC_DRIVERS_DIR}/serial
    COMPONENT pcsc)
  set(KELVO_SERIAL_DRIVER ${CMAKE_INSTALL_PREFIX}/${KELVO_PCSC_DRIVERS_DIR}/serial/libifd_kelvo.so)
  configure_file(packaging/kelvo-reader.conf.in ${PROJECT_BINARY_DIR}/pcsc/kelvo-reader.conf @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pcsc/kelvo-reader.conf DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/libifd-kelvo/examples
    COMPONENT pcsc)
endif()

# Man pages, from their scdoc sources, compressed as Debian ships them.
find_program(KELVO_SCDOC scdoc)
set(kelvo_man_pages kelvo_L.3:dev kelvo.1:tools kelvo-emu.1:tools)
if(TARGET Demo)
  list(APPEND kelvo_man_pages kelvo-demo.1:demo)
endif()
if(TARGET ifd_kelvo)
  list(APPEND kelvo_man_pages ifd-kelvo.8:pcsc)
endif()
if(KELVO_SCDOC)
  set(kelvo_man_outputs "")
  foreach(entry IN LISTS kelvo_man_pages)
    string(REPLACE ":" ";" fields ${entry})
    list(GET fields 0 page)
    list(GET fields 1 component)
    string(REGEX MATCH "[0-9]$" section ${page})
    set(out ${PROJECT_BINARY_DIR}/man/${page}.gz)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND sh -c "\"$0\" < \"$1\" | gzip -n -9 > \"$2\"" ${KELVO_SCDOC} ${PROJECT_SOURCE_DIR}/man/${page}.scd ${out}
      DEPENDS ${PROJECT_SOURCE_DIR}/man/${page}.scd
      COMMENT "Man page ${page}"
      VERBATIM)
    list(APPEND kelvo_man_outputs ${out})
    install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
  endforeach()
  add_custom_target(man ALL DEPENDS ${kelvo_man_outputs})
else()
  message(STATUS "scdoc not found: the man pages are not built")
endif()

# Each package's copyright file, Debian changelog and the project's changelog,
# for CPack's packages. The build of debian/ turns this off: debhelper writes
# those files itself.
option(KELVO_PACKAGE_DOCS "Install each package's copyright and changelogs under share/doc" ON)
if(KELVO_PACKAGE_DOCS)
  set(kelvo_packages runtime:libkelvo-l1 dev:libkelvo-l-dev tools:kelvo-tools demo:kelvo-demo pcsc:libifd-kelvo)
  string(TIMESTAMP kelvo_date "%a, %d %b %Y 00:00:00 +0000" UTC)
  set(upstream_changelog ${PROJECT_BINARY_DIR}/debian/changelog)
  add_custom_command(OUTPUT ${upstream_changelog}.gz
    COMMAND sh -c "gzip -n -9 < \"$0\" > \"$1\"" ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${upstream_changelog}.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md
    VERBATIM)
  add_custom_target(changelog_upstream ALL DEPENDS ${upstream_changelog}.gz)
  foreach(entry IN LISTS kelvo_packages)
    string(REPLACE ":" ";" fields ${entry})
    list(GET fields 0 component)
    list(GET fields 1 package)
    set(changelog ${PROJECT_BINARY_DIR}/debian/${package}/changelog.Debian)
    file(WRITE ${changelog}
      "${package} (${PROJECT_VERSION}-1) unstable; urgency=medium\n\n"
      "  * Release ${PROJECT_VERSION}; see changelog.gz.\n\n"
      " -- ${KELVO_MAINTAINER}  ${kelvo_date}\n")
    add_custom_command(OUTPUT ${changelog}.gz
      COMMAND gzip -n -9 -f -k ${changelog}
      DEPENDS ${changelog})
    add_custom_target(changelog_${component} ALL DEPENDS ${changelog}.gz)
    install(FILES ${changelog}.gz ${upstream_changelog}.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
      COMPONENT ${component})
    install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} RENAME copyright COMPONENT ${component})
  endforeach()
endif()

# Debian packages: cpack -G DEB in the build folder.
set(CPACK_PACKAGE_NAME kelvo)
set(CPACK_PACKAGE_VENDOR "The kelvo developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
# The packages install where the build was configured to (-DCMAKE_INSTALL_PREFIX=/usr
# for Debian), so the paths built into kelvo-demo hold.
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev tools)
if(TARGET Demo)
  list(APPEND CPACK_COMPONENTS_ALL demo)
endif()
if(TARGET ifd_kelvo)
  list(APPEND CPACK_COMPONENTS_ALL pcsc)
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KELVO_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://kelvo.example.org/")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# kelvo-demo links the library of its sister package, found in the build tree;
# the dependency on it comes from the component dependency below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/library)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libkelvo-l1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The system's library cache is refreshed through dpkg's trigger.
file(WRITE ${PROJECT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_BINARY_DIR}/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "Driver library for a contactless smart-card reader/writer\nkelvo_L finds and opens the reader (USB HID, else a serial port) and\ncarries every command of its framed and checked protocol. This package\nholds the shared library and the udev rule that gives the desktop user\naccess to the USB reader.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkelvo-l-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS runtime)
set(CPACK_DEBIAN_DEV_DESCRIPTION "Driver library for a contactless card reader - development files\nThe header kelvo_L.h, the pkg-config module and CMake package kelvo_L,\nthe manual page kelvo_L(3) and the HTML reference.")
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME kelvo-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)  # kelvo links the library
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "Tools for a contactless smart-card reader/writer\nkelvo, card work from the shell: read and write blocks, dump and restore\ncards (.bin, .eml, .json), check keys, decode access bits, send APDUs;\nand kelvo-emu, a software reader on a pseudo-terminal with virtual cards,\ncard images and injected faults, so programs run with no hardware.")
set(CPACK_DEBIAN_DEMO_PACKAGE_NAME kelvo-demo)
set(CPACK_DEBIAN_DEMO_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_DEMO_DEPENDS runtime)
# Chinese texts need a CJK font, and Qt's own translation for the standard
# buttons; the program ships neither.
set(CPACK_DEBIAN_DEMO_PACKAGE_DEPENDS "fonts-wqy-microhei | fonts-noto-cjk, qt6-translations-l10n")
set(CPACK_DEBIAN_DEMO_DESCRIPTION "Test program for a contactless smart-card reader/writer\nA windowed program (Qt 6, Chinese texts) with one page per reader task,\nfor technicians who test readers and cards.")
set(CPACK_DEBIAN_PCSC_PACKAGE_NAME libifd-kelvo)
set(CPACK_DEBIAN_PCSC_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_PCSC_DEPENDS runtime)  # the driver links the library
set(CPACK_DEBIAN_PCSC_PACKAGE_DEPENDS "pcscd")
set(CPACK_DEBIAN_PCSC_DESCRIPTION "PC/SC driver for a contactless smart-card reader/writer\nifd-kelvo lets pcscd (pcsc-lite) serve the reader to every PC/SC program:\nthe contactless field (Mifare Classic, Ultralight and Light memory cards\nand ISO 15693 labels through the PC/SC storage-card commands, ISO 14443-4\ntype A and B CPU cards), the contact CPU card slot and four SAM slots.\nUSB readers are found when plugged in; serial readers need a reader.conf\nentry (an example is included).")
include(CPack)

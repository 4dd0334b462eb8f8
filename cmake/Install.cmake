# What `cmake --install` puts in place and CPack packs into a .deb: the shared
# library (versioned soname), the C headers, the command line with its manual
# page, a pkg-config file and a CMake package (find_package(Rowvault), target
# Rowvault::rowvault).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The soname follows the major version: it changes only when the C functions
# change incompatibly.
set_target_properties(rowvault_shared PROPERTIES
  VERSION ${PROJECT_VERSION}
  SOVERSION ${PROJECT_VERSION_MAJOR}
  EXPORT_NAME rowvault)
target_include_directories(rowvault_shared INTERFACE
  $<BUILD_INTERFACE:${CMAKE_SOURCE_DIR}/export>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)

install(TARGETS rowvault_shared EXPORT RowvaultTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${CMAKE_SOURCE_DIR}/export/rowvault.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/export/rowvault DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
install(TARGETS rowvault RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The manual page, written from the command table by a program built here (so
# only where the build runs its own programs).
if(NOT CMAKE_CROSSCOMPILING)
  add_executable(rowvault_manpage ${CMAKE_SOURCE_DIR}/man/ManPage.cpp)
  target_link_libraries(rowvault_manpage PRIVATE rowvault_cli)
  target_compile_definitions(rowvault_manpage PRIVATE ROWVAULT_VERSION="${PROJECT_VERSION}")
  set(ROWVAULT_MAN_PAGE ${CMAKE_BINARY_DIR}/man/rowvault.1)
  add_custom_command(OUTPUT ${ROWVAULT_MAN_PAGE} ${ROWVAULT_MAN_PAGE}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND rowvault_manpage ${ROWVAULT_MAN_PAGE}
    # -n: no name or time stamp, so that the package is the same every build.
    COMMAND gzip -9 -n -c ${ROWVAULT_MAN_PAGE} > ${ROWVAULT_MAN_PAGE}.gz
    DEPENDS rowvault_manpage
    VERBATIM)
  add_custom_target(rowvault_man ALL DEPENDS ${ROWVAULT_MAN_PAGE}.gz)
  install(FILES ${ROWVAULT_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# pkg-config: paths relative to the file itself, so that the tree can be
# installed under any prefix (cmake --install --prefix, a package's root).
file(RELATIVE_PATH ROWVAULT_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" ROWVAULT_PC_TO_PREFIX "${ROWVAULT_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/rowvault.pc.in ${CMAKE_BINARY_DIR}/rowvault.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/rowvault.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

set(ROWVAULT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Rowvault)
install(EXPORT RowvaultTargets NAMESPACE Rowvault:: DESTINATION ${ROWVAULT_CMAKE_DIR})
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/RowvaultConfig.cmake.in
  ${CMAKE_BINARY_DIR}/RowvaultConfig.cmake INSTALL_DESTINATION ${ROWVAULT_CMAKE_DIR})
# Before 1.0 a minor version may change the functions.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/RowvaultConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/RowvaultConfig.cmake ${CMAKE_BINARY_DIR}/RowvaultConfigVersion.cmake
  DESTINATION ${ROWVAULT_CMAKE_DIR})

# The Debian package: library, headers, command line and manual page in one.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rowvault)
set(CPACK_PACKAGE_VENDOR Rowvault)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Excel 97-2003 workbooks (.xls) from rows of text, and an XLS engine")
set(CPACK_PACKAGE_DESCRIPTION
  "librowvault.so turns rows of delimited text into Excel 97-2003 workbooks and opens, edits and saves .xls files; the rowvault command line works on workbooks and their compound documents.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Rowvault developers <rowvault@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
# Dependencies from the binaries' own needs (dpkg-shlibdeps), a shlibs file and
# the ldconfig trigger for the library.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
include(CPack)

# Install, build hosts against the installed tree, pack and unpack the .deb.
# The sanitizer builds leave it out: it checks the packaging, not the code.
if(ROWVAULT_TESTS AND NOT ROWVAULT_SANITIZE AND NOT ROWVAULT_FUZZ)
  add_test(NAME install.package
           COMMAND ${CMAKE_SOURCE_DIR}/tests/install/check.sh ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/install-work)
  set_tests_properties(install.package PROPERTIES TIMEOUT 600)
endif()

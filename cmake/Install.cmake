# What `cmake --install` puts in place and CPack packs into a .deb: the shared
# library (versioned soname), the C headers, the command line with its manual
# page, a pkg-config file and a CMake package (find_package(Rowvault), target
# Rowvault::rowvault).
# Debian keeps libraries in the multiarch folder (lib/x86_64-linux-gnu), also
# under /usr/local, where its loader, pkg-config and CMake look.
# (A build folder configured before keeps "lib" in its cache: that is moved too.)
if(CMAKE_LIBRARY_ARCHITECTURE AND (NOT DEFINED CMAKE_INSTALL_LIBDIR OR CMAKE_INSTALL_LIBDIR STREQUAL "lib"))
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (lib)" FORCE)
endif()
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
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev)
install(FILES ${CMAKE_SOURCE_DIR}/export/rowvault.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/export/rowvault DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT dev FILES_MATCHING PATTERN "*.h")
install(TARGETS rowvault RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT cli)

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
  install(FILES ${ROWVAULT_MAN_PAGE}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT cli)
endif()

# pkg-config: paths relative to the file itself, so that the tree can be
# installed under any prefix (cmake --install --prefix, a package's root).
file(RELATIVE_PATH ROWVAULT_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" ROWVAULT_PC_TO_PREFIX "${ROWVAULT_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/rowvault.pc.in ${CMAKE_BINARY_DIR}/rowvault.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/rowvault.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

set(ROWVAULT_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/Rowvault)
install(EXPORT RowvaultTargets NAMESPACE Rowvault:: DESTINATION ${ROWVAULT_CMAKE_DIR} COMPONENT dev)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/RowvaultConfig.cmake.in
  ${CMAKE_BINARY_DIR}/RowvaultConfig.cmake INSTALL_DESTINATION ${ROWVAULT_CMAKE_DIR})
# Before 1.0 a minor version may change the functions.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/RowvaultConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/RowvaultConfig.cmake ${CMAKE_BINARY_DIR}/RowvaultConfigVersion.cmake
  DESTINATION ${ROWVAULT_CMAKE_DIR} COMPONENT dev)

# The Python package rowvault, in the site folder that Debian's python3 reads
# for the prefix: /usr/lib/python3/dist-packages for /usr (the .deb),
# lib/python3.X/dist-packages under any other prefix (/usr/local). The folder
# is chosen when the install runs, since CPack installs under /usr whatever
# the prefix of the build. _build.py beside the module names the library of
# the same install relative to the module, so no variable is needed.
set(ROWVAULT_PYTHON_DIR "" CACHE PATH
  "Folder of the Python package rowvault, absolute or under the prefix (empty: the site folder of Debian's python3)")
find_program(ROWVAULT_PYTHON3 NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT ROWVAULT_PYTHON3)
  find_program(ROWVAULT_PYTHON3 NAMES python3)
endif()
set(ROWVAULT_PYTHON_VERSION 3)
if(ROWVAULT_PYTHON3)
  execute_process(COMMAND ${ROWVAULT_PYTHON3} -c "import sys; print('%d.%d' % sys.version_info[:2])"
                  OUTPUT_VARIABLE ROWVAULT_PYTHON_VERSION OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
install(CODE "
  set(rv_dir \"${ROWVAULT_PYTHON_DIR}\")
  if(rv_dir STREQUAL \"\")
    if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
      set(rv_dir lib/python3/dist-packages)
    else()
      set(rv_dir lib/python${ROWVAULT_PYTHON_VERSION}/dist-packages)
    endif()
  endif()
  if(NOT IS_ABSOLUTE \"\${rv_dir}\")
    set(rv_dir \"\${CMAKE_INSTALL_PREFIX}/\${rv_dir}\")
  endif()
  set(rv_lib \"${CMAKE_INSTALL_LIBDIR}\")
  if(NOT IS_ABSOLUTE \"\${rv_lib}\")
    set(rv_lib \"\${CMAKE_INSTALL_PREFIX}/\${rv_lib}\")
  endif()
  file(RELATIVE_PATH rv_rel \"\${rv_dir}/rowvault\" \"\${rv_lib}/librowvault.so.${PROJECT_VERSION_MAJOR}\")
  file(WRITE \"${CMAKE_BINARY_DIR}/python-install/_build.py\"
    \"# Written by cmake --install.\\nVERSION = \\\"${PROJECT_VERSION}\\\"\\nLIBRARY = \\\"\${rv_rel}\\\"\\n\")
  file(GLOB rv_files \"${CMAKE_SOURCE_DIR}/python/rowvault/*.py\" \"${CMAKE_SOURCE_DIR}/python/rowvault/py.typed\")
  list(FILTER rv_files EXCLUDE REGEX \"/_build[.]py$\")
  file(INSTALL DESTINATION \"\${rv_dir}/rowvault\" TYPE FILE FILES \${rv_files}
       \"${CMAKE_BINARY_DIR}/python-install/_build.py\")
  message(STATUS \"Python package: \${rv_dir}/rowvault\")
" COMPONENT python)

# The Debian packages, split the Debian way: librowvault0 (the library),
# librowvault-dev (headers, the namelink, the .pc file and the CMake package),
# rowvault (the command line, which has the engine built in) and
# python3-rowvault; each with the license as its copyright file.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME rowvault)
set(CPACK_PACKAGE_VENDOR Rowvault)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Excel 97-2003 workbooks (.xls) from rows of text, and an XLS engine")
set(CPACK_PACKAGE_DESCRIPTION
  "librowvault.so turns rows of delimited text into Excel 97-2003 workbooks and opens, edits and saves .xls files; the rowvault command line works on workbooks and their compound documents.")
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL lib dev cli python)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "Rowvault developers <rowvault@localhost>")
# Dependencies from the binaries' own needs (dpkg-shlibdeps); the library
# carries a shlibs file and the ldconfig trigger.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_LIB_PACKAGE_NAME librowvault${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_COMPONENT_LIB_DESCRIPTION "Excel 97-2003 workbooks (.xls): the shared library librowvault.so")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME librowvault-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "librowvault${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION})")
set(CPACK_COMPONENT_DEV_DESCRIPTION "Excel 97-2003 workbooks (.xls): C headers, pkg-config and CMake files")
set(CPACK_DEBIAN_CLI_PACKAGE_NAME rowvault)
set(CPACK_DEBIAN_CLI_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_CLI_DESCRIPTION "Excel 97-2003 workbooks (.xls): the rowvault command line")
set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-rowvault)
set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "librowvault${PROJECT_VERSION_MAJOR} (= ${PROJECT_VERSION}), python3")
set(CPACK_DEBIAN_PYTHON_PACKAGE_SUGGESTS "python3-pandas")
set(CPACK_COMPONENT_PYTHON_DESCRIPTION "Excel 97-2003 workbooks (.xls): the Python module rowvault and its pandas engine")
# Debian's copyright file of each package, and the license with a prefix install.
foreach(component lib dev cli python)
  string(TOUPPER ${component} upper)
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSE RENAME copyright
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${CPACK_DEBIAN_${upper}_PACKAGE_NAME} COMPONENT ${component})
endforeach()
include(CPack)

# Install, build hosts against the installed tree, pack and unpack the .deb.
# The sanitizer builds leave it out: it checks the packaging, not the code.
if(ROWVAULT_TESTS AND NOT ROWVAULT_SANITIZE AND NOT ROWVAULT_FUZZ)
  add_test(NAME install.package
           COMMAND ${CMAKE_SOURCE_DIR}/tests/install/check.sh ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/install-work)
  set_tests_properties(install.package PROPERTIES TIMEOUT 600)
endif()

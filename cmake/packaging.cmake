# CPack: on Windows the SDK zip (tarnvault-VERSION-win64.zip) and its
# debugging file in a zip of its own; on Linux the Debian packages
# libtarnvault0 (runtime), libtarnvault-dev (development) and
# libtarnvault0-dbg (debugging files), with dependencies from dpkg-shlibdeps.
set(CPACK_PACKAGE_NAME tarnvault)
set(CPACK_PACKAGE_VENDOR "the tarnvault developers")
set(CPACK_PACKAGE_CONTACT "the tarnvault developers <maintainers@tarnvault.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Encrypted vault files and the vault disk driver")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES OFF) # the build has moved the debugging information already
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(TV_RUNTIME_PACKAGE libtarnvault${PROJECT_VERSION_MAJOR})

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
  set(CPACK_COMPONENTS_ALL runtime development documentation debug)
  set(CPACK_COMPONENT_RUNTIME_GROUP sdk)
  set(CPACK_COMPONENT_DEVELOPMENT_GROUP sdk)
  set(CPACK_COMPONENT_DOCUMENTATION_GROUP sdk)
  set(CPACK_COMPONENT_DEBUG_GROUP debug)
  set(CPACK_ARCHIVE_SDK_FILE_NAME tarnvault-${PROJECT_VERSION}-win64)
  set(CPACK_ARCHIVE_DEBUG_FILE_NAME tarnvault-${PROJECT_VERSION}-win64-debug)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_ALL runtime development debug)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${TV_RUNTIME_PACKAGE})
  # A shlibs file for packages that link the library, and the loader cache
  # refreshed on installation and removal.
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "Encrypted vault files and the vault disk driver
 tarnvault creates vault files (one ordinary file that carries an encrypted
 virtual disk), recognises them, changes their password, and asks the vault
 disk driver to mount and dismount them. This package holds the shared
 library, the tarnvault command-line tool, and tarnvault-standin, the
 user-space stand-in for the driver.")
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtarnvault-dev)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${TV_RUNTIME_PACKAGE} (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION "Encrypted vault files: development files
 The header, the link library, the CMake package (tarnvault::tarnvault) and
 the pkg-config file (tarnvault) of the tarnvault library.")
  set(CPACK_DEBIAN_DEBUG_PACKAGE_NAME ${TV_RUNTIME_PACKAGE}-dbg)
  set(CPACK_DEBIAN_DEBUG_PACKAGE_SECTION debug)
  set(CPACK_DEBIAN_DEBUG_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_DEBUG_PACKAGE_DEPENDS "${TV_RUNTIME_PACKAGE} (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_DEBUG_DESCRIPTION "Encrypted vault files: debugging information
 The separate debugging information of the tarnvault shared library, of
 the tarnvault tool and of tarnvault-standin, found by debuggers through
 their GNU debuglinks.")
endif()
include(CPack)

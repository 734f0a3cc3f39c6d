# Packages. Windows: CPack makes the SDK zip (tarnvault-VERSION-win64.zip)
# and the zip of its debugging files, both unpacking into one folder
# tarnvault-VERSION-win64/. Linux: cmake/debian/make_packages.sh makes the
# Debian packages with dpkg-dev's tools (target `packages`), from the
# templates written here:
#   libtarnvault0      the shared library alone (component runtime)
#   libtarnvault-dev   header, link library, CMake and pkg-config files,
#                      HTML reference (development, reference)
#   tarnvault          the tool, the driver stand-in, the stand-in's service
#                      files, manual pages, completion (tools, service, manuals)
#   libtarnvault0-dbg  the library's debugging file (debug)
#   tarnvault-dbg      the tools' debugging files (tools-debug)
set(TV_MAINTAINER "the tarnvault developers <maintainers@tarnvault.invalid>")
set(TV_RUNTIME_PACKAGE libtarnvault${PROJECT_VERSION_MAJOR})
set(TV_PACKAGES_DIR ${CMAKE_BINARY_DIR}/packages)

# tv_release_epoch(VAR): the release day of NEWS.md's newest entry, in
# seconds since 1970, which must be this version's entry.
function(tv_release_epoch var)
  file(STRINGS ${CMAKE_SOURCE_DIR}/NEWS.md headings REGEX "^## ")
  list(GET headings 0 newest)
  if(NOT newest MATCHES "^## ${PROJECT_VERSION} \\(([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])\\)$")
    message(FATAL_ERROR "NEWS.md's newest entry is '${newest}', not '## ${PROJECT_VERSION} (YYYY-MM-DD)'")
  endif()
  execute_process(COMMAND date -u -d "${CMAKE_MATCH_1}" +%s OUTPUT_VARIABLE epoch
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(${var} ${epoch} PARENT_SCOPE)
endfunction()

if(WIN32)
  set(CPACK_PACKAGE_NAME tarnvault)
  set(CPACK_PACKAGE_VENDOR "the tarnvault developers")
  set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
  set(CPACK_RESOURCE_FILE_LICENSE ${CMAKE_SOURCE_DIR}/LICENSE)
  set(CPACK_STRIP_FILES OFF) # the build has moved the debugging information already
  set(CPACK_PACKAGE_DIRECTORY ${TV_PACKAGES_DIR})
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
  set(CPACK_COMPONENTS_GROUPING ONE_PER_GROUP)
  set(CPACK_COMPONENTS_ALL runtime tools development documentation debug tools-debug)
  foreach(component IN ITEMS runtime tools development documentation)
    string(TOUPPER ${component} name)
    set(CPACK_COMPONENT_${name}_GROUP sdk)
  endforeach()
  set(CPACK_COMPONENT_DEBUG_GROUP debug)
  set(CPACK_COMPONENT_TOOLS-DEBUG_GROUP debug)
  set(CPACK_ARCHIVE_SDK_FILE_NAME tarnvault-${PROJECT_VERSION}-win64)
  set(CPACK_ARCHIVE_DEBUG_FILE_NAME tarnvault-${PROJECT_VERSION}-win64-debug)
  # Both zips unpack into the same folder, so the debugging files land
  # beside the binaries they belong to.
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  set(CPACK_PACKAGING_INSTALL_PREFIX /tarnvault-${PROJECT_VERSION}-win64)
  # The zips' times: SOURCE_DATE_EPOCH when set (scripts/release.sh sets it),
  # otherwise the day of the release's NEWS.md entry, so that one source gives
  # the same zips.
  tv_release_epoch(TV_RELEASE_EPOCH)
  set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackProjectConfig.cmake)
  file(WRITE ${CPACK_PROJECT_CONFIG_FILE}
       "if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})\n  set(ENV{SOURCE_DATE_EPOCH} ${TV_RELEASE_EPOCH})\nendif()\n")
  include(CPack)
  return()
endif()

# Every 0.x release keeps the ABI the first release had (library_version.cmake):
# programs built against any of them need at least this version.
set(TV_ABI_SINCE 0.1.0)
set(TV_DEBIAN_TEMPLATES ${CMAKE_BINARY_DIR}/debian-templates)
# Written afresh: a template whose source is gone must not linger.
file(REMOVE_RECURSE ${TV_DEBIAN_TEMPLATES})
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/control.in ${TV_DEBIAN_TEMPLATES}/control @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/debian/symbols.in ${TV_DEBIAN_TEMPLATES}/symbols @ONLY)
file(WRITE ${TV_DEBIAN_TEMPLATES}/shlibs
     "libtarnvault ${PROJECT_VERSION_MAJOR} ${TV_RUNTIME_PACKAGE} (>= ${TV_ABI_SINCE})\n")
file(WRITE ${TV_DEBIAN_TEMPLATES}/version "${PROJECT_VERSION}\n")
file(WRITE ${TV_DEBIAN_TEMPLATES}/packages
     "${TV_RUNTIME_PACKAGE} runtime\n"
     "libtarnvault-dev development reference\n"
     "tarnvault tools service manuals\n"
     "${TV_RUNTIME_PACKAGE}-dbg debug\n"
     "tarnvault-dbg tools-debug\n")
# Maintainer scripts and lintian overrides that packages bring along, named
# PACKAGE.FILE in cmake/debian.
file(GLOB TV_DEBIAN_EXTRAS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/debian/*.postinst
     ${CMAKE_SOURCE_DIR}/cmake/debian/*.prerm ${CMAKE_SOURCE_DIR}/cmake/debian/*.postrm
     ${CMAKE_SOURCE_DIR}/cmake/debian/*.lintian-overrides)
foreach(extra IN LISTS TV_DEBIAN_EXTRAS)
  get_filename_component(name ${extra} NAME)
  configure_file(${extra} ${TV_DEBIAN_TEMPLATES}/${name} COPYONLY)
endforeach()

# The copyright file in Debian's machine-readable format, from LICENSE.
file(READ ${CMAKE_SOURCE_DIR}/LICENSE TV_LICENSE)
if(NOT TV_LICENSE MATCHES "^MIT License\n\nCopyright \\(c\\) ([^\n]+)\n\n(.*[^\n])\n*$")
  message(FATAL_ERROR "LICENSE is not the MIT licence with one copyright line")
endif()
set(TV_LICENSE_HOLDERS ${CMAKE_MATCH_1})
string(REPLACE "\n\n" "\n.\n" TV_LICENSE_TEXT "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " TV_LICENSE_TEXT " ${TV_LICENSE_TEXT}")
file(WRITE ${TV_DEBIAN_TEMPLATES}/copyright
     "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     "Upstream-Name: tarnvault\n"
     "Upstream-Contact: ${TV_MAINTAINER}\n\n"
     "Files: *\n"
     "Copyright: ${TV_LICENSE_HOLDERS}\n"
     "License: Expat\n\n"
     "License: Expat\n${TV_LICENSE_TEXT}\n")

add_custom_target(packages
  COMMAND ${CMAKE_SOURCE_DIR}/cmake/debian/make_packages.sh ${CMAKE_BINARY_DIR} ${TV_PACKAGES_DIR}
  COMMENT "Making the Debian packages in ${TV_PACKAGES_DIR}"
  VERBATIM)

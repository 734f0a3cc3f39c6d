# Packages. Windows: CPack makes the SDK zip (tarnvault-VERSION-win64.zip)
# and the zip of its debugging files, both unpacking into one folder
# tarnvault-VERSION-win64/. Linux: debhelper makes the Debian packages from
# debian/ (a native source package): libtarnvault0 (the shared library
# alone), libtarnvault-dev, tarnvault (the tool, the driver stand-in and its
# service) and their -dbgsym packages.
set(TV_PACKAGES_DIR ${CMAKE_BINARY_DIR}/packages)

# tv_release_epoch(VAR): the release day of NEWS.md's newest entry, in
# seconds since 1970, which must be this version's entry (until the release,
# "## VERSION (unreleased, YYYY-MM-DD)": the day of its latest change).
function(tv_release_epoch var)
  file(STRINGS ${CMAKE_SOURCE_DIR}/NEWS.md headings REGEX "^## ")
  list(GET headings 0 newest)
  set(day "[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]")
  if(NOT newest MATCHES "^## ${PROJECT_VERSION} \\((unreleased, )?(${day})\\)$")
    message(FATAL_ERROR "NEWS.md's newest entry is '${newest}', not '## ${PROJECT_VERSION} (YYYY-MM-DD)'"
                        " or '## ${PROJECT_VERSION} (unreleased, YYYY-MM-DD)'")
  endif()
  execute_process(COMMAND date -u -d "${CMAKE_MATCH_2}" +%s OUTPUT_VARIABLE epoch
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
  # The tool is in runtime and debug here (install.cmake): no folder is in
  # two components of one zip, so each zip holds each folder once.
  set(CPACK_COMPONENTS_ALL runtime development documentation debug)
  foreach(component IN ITEMS runtime development documentation)
    string(TOUPPER ${component} name)
    set(CPACK_COMPONENT_${name}_GROUP sdk)
  endforeach()
  set(CPACK_COMPONENT_DEBUG_GROUP debug)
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

# The Debian packages: made by dpkg-buildpackage from debian/ in a copy of
# the source (target `packages`, and the release tests' `package`).
add_custom_target(packages
  COMMAND ${CMAKE_SOURCE_DIR}/tests/shipping/debian_build.sh ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/debian-build
          ${TV_PACKAGES_DIR}
  COMMENT "Making the Debian packages in ${TV_PACKAGES_DIR}"
  VERBATIM)

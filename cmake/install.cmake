# cmake --install: what ships, in components that the packages take apart:
#   runtime      the shared library alone (on Windows the tool too)
#   tools        the tarnvault tool, the Linux driver stand-in and what comes
#                with them (manual pages, completion)
#   manuals      the tool's manual page tarnvault(1) and its bash completion
#                (Linux)
#   service      the stand-in's systemd unit, tmpfiles.d and sysusers.d
#                entries and its manual page (Linux)
#   development  the header, the link or import libraries, the CMake package
#                and pkg-config files
#   reference    the header's HTML reference (Linux; with TARNVAULT_REFERENCE
#                built and installed by default, as the Debian packages do)
#   documentation  the SDK's README and licence (Windows)
#   debug, tools-debug  the separate debugging files of the library (on
#                Windows the tool's too) and of the tools
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# Modes are the installer's, never the checkout's or the umask's: a release
# tarball unpacks with 0664 files and 0775 folders.
set(TV_FILE_MODE OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
set(TV_FOLDER_MODE OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CMAKE_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS ${TV_FOLDER_MODE})
# Where the stand-in's unit goes: relative to the prefix unless absolute (the
# Debian packages give bookworm's /lib/systemd/system).
set(TARNVAULT_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING "Folder of the stand-in's systemd unit")
set(TARNVAULT_SYSTEMD_USER_UNIT_DIR lib/systemd/user CACHE STRING "Folder of the tool's systemd user unit")

set(TV_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tarnvault)
if(WIN32)
  set(TV_SHIPPED_LIBRARY ${CMAKE_INSTALL_BINDIR}/tarnvault.dll)
  set(TV_DEBUG_DIR ${CMAKE_INSTALL_BINDIR})
else()
  set(TV_SHIPPED_LIBRARY ${CMAKE_INSTALL_LIBDIR}/libtarnvault.so.${PROJECT_VERSION})
  # Where a debugger looks for a debuglink of a file installed in libdir.
  string(REGEX REPLACE "^/" "" TV_DEBUG_DIR "lib/debug${CMAKE_INSTALL_FULL_LIBDIR}")
endif()

install(TARGETS tarnvault
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
# On Windows the tool ships in the library's components (runtime, debug):
# the SDK zips hold one entry for each folder of each component, and bin/ is
# to be there once.
if(WIN32)
  set(TV_TOOL_COMPONENT runtime)
  set(TV_TOOL_DEBUG_COMPONENT debug)
else()
  set(TV_TOOL_COMPONENT tools)
  set(TV_TOOL_DEBUG_COMPONENT tools-debug)
endif()
install(TARGETS tarnvault-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT ${TV_TOOL_COMPONENT})
install(FILES ${CMAKE_SOURCE_DIR}/include/tarnvault.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} PERMISSIONS ${TV_FILE_MODE} COMPONENT development)
if(WIN32)
  install(FILES ${TV_MSVC_IMPORT_LIBRARY} ${CMAKE_SOURCE_DIR}/src/api/tarnvault.def
          DESTINATION ${CMAKE_INSTALL_LIBDIR} PERMISSIONS ${TV_FILE_MODE} COMPONENT development)
  install(FILES ${CMAKE_SOURCE_DIR}/docs/sdk/README.md ${CMAKE_SOURCE_DIR}/LICENSE
          DESTINATION . PERMISSIONS ${TV_FILE_MODE} COMPONENT documentation EXCLUDE_FROM_ALL)
else()
  # The tool's manual page and bash completion.
  if(TARGET tarnvault-manual)
    install(FILES ${CMAKE_BINARY_DIR}/man/tarnvault.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
            PERMISSIONS ${TV_FILE_MODE} COMPONENT manuals)
  endif()
  install(FILES ${CMAKE_SOURCE_DIR}/programs/tarnvault/tarnvault.bash
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions RENAME tarnvault
          PERMISSIONS ${TV_FILE_MODE} COMPONENT manuals)
  # The tool in a person's session: the units of the vaults table (a user
  # unit and a system one, both disabled), the desktop's type and file(1)'s
  # magic for vault files, and the entry (and its command) that opens one.
  set(TV_SESSION_DIR ${CMAKE_SOURCE_DIR}/programs/tarnvault/session)
  install(FILES ${CMAKE_BINARY_DIR}/session/tarnvault-vaults.service
          DESTINATION ${TARNVAULT_SYSTEMD_USER_UNIT_DIR} PERMISSIONS ${TV_FILE_MODE}
          COMPONENT ${TV_TOOL_COMPONENT})
  install(FILES ${CMAKE_BINARY_DIR}/session/tarnvault-vaults-boot.service
          DESTINATION ${TARNVAULT_SYSTEMD_UNIT_DIR} PERMISSIONS ${TV_FILE_MODE}
          COMPONENT ${TV_TOOL_COMPONENT})
  install(FILES ${TV_SESSION_DIR}/tarnvault.xml DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/mime/packages
          PERMISSIONS ${TV_FILE_MODE} COMPONENT ${TV_TOOL_COMPONENT})
  install(FILES ${TV_SESSION_DIR}/tarnvault.magic DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/tarnvault
          PERMISSIONS ${TV_FILE_MODE} COMPONENT ${TV_TOOL_COMPONENT})
  install(FILES ${TV_SESSION_DIR}/tarnvault-open.desktop
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications PERMISSIONS ${TV_FILE_MODE}
          COMPONENT ${TV_TOOL_COMPONENT})
  install(PROGRAMS ${TV_SESSION_DIR}/tarnvault-open DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tarnvault
          COMPONENT ${TV_TOOL_COMPONENT})
  if(TARGET tarnvault-standin)
    install(TARGETS tarnvault-standin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools)
    # The stand-in as a system service, in a component of its own (service):
    # its unit, the device folder at boot, the group whose members reach it,
    # its manual page.
    set(TV_SERVICE_DIR ${CMAKE_SOURCE_DIR}/programs/standin/service)
    set(TV_STANDIN_PATH ${CMAKE_INSTALL_FULL_BINDIR}/tarnvault-standin)
    configure_file(${TV_SERVICE_DIR}/tarnvault-standin.service.in
                   ${CMAKE_BINARY_DIR}/service/tarnvault-standin.service @ONLY)
    install(FILES ${CMAKE_BINARY_DIR}/service/tarnvault-standin.service
            DESTINATION ${TARNVAULT_SYSTEMD_UNIT_DIR} PERMISSIONS ${TV_FILE_MODE} COMPONENT service)
    install(FILES ${TV_SERVICE_DIR}/tarnvault.tmpfiles DESTINATION lib/tmpfiles.d
            RENAME tarnvault.conf PERMISSIONS ${TV_FILE_MODE} COMPONENT service)
    install(FILES ${TV_SERVICE_DIR}/tarnvault.sysusers DESTINATION lib/sysusers.d
            RENAME tarnvault.conf PERMISSIONS ${TV_FILE_MODE} COMPONENT service)
    if(TARGET tarnvault-standin-manual)
      install(FILES ${CMAKE_BINARY_DIR}/service/tarnvault-standin.8
              DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 PERMISSIONS ${TV_FILE_MODE} COMPONENT service)
    endif()
  endif()
  # Built by default with TARNVAULT_REFERENCE (reference.cmake), otherwise on
  # demand; absent, nothing is installed.
  if(TARNVAULT_REFERENCE)
    set(TV_REFERENCE_INSTALL)
  else()
    set(TV_REFERENCE_INSTALL EXCLUDE_FROM_ALL OPTIONAL)
  endif()
  # Where the pages go, under the prefix (the Debian packages put them in
  # libtarnvault-doc's folder).
  set(TARNVAULT_REFERENCE_DIR ${CMAKE_INSTALL_DATAROOTDIR}/doc/tarnvault/html
      CACHE STRING "Folder of the installed HTML reference, under the prefix")
  install(DIRECTORY ${CMAKE_BINARY_DIR}/reference/html/
          DESTINATION ${TARNVAULT_REFERENCE_DIR} FILE_PERMISSIONS ${TV_FILE_MODE}
          DIRECTORY_PERMISSIONS ${TV_FOLDER_MODE} COMPONENT reference ${TV_REFERENCE_INSTALL})
endif()

if(TARNVAULT_SPLIT_DEBUG)
  install(FILES $<TARGET_FILE:tarnvault>.debug DESTINATION ${TV_DEBUG_DIR} PERMISSIONS ${TV_FILE_MODE}
          COMPONENT debug EXCLUDE_FROM_ALL)
  # Programs' debugging files: beside them on Windows, under lib/debug on Linux.
  if(WIN32)
    set(program_debug_dir ${CMAKE_INSTALL_BINDIR})
  else()
    string(REGEX REPLACE "^/" "" program_debug_dir "lib/debug${CMAKE_INSTALL_FULL_BINDIR}")
  endif()
  foreach(program IN ITEMS tarnvault-cli tarnvault-standin)
    if(TARGET ${program})
      install(FILES $<TARGET_FILE:${program}>.debug DESTINATION ${program_debug_dir}
              PERMISSIONS ${TV_FILE_MODE} COMPONENT ${TV_TOOL_DEBUG_COMPONENT} EXCLUDE_FROM_ALL)
    endif()
  endforeach()
endif()

# The CMake package: tarnvault::tarnvault, found relative to the package's
# own folder so that the installed tree can move.
file(RELATIVE_PATH TV_CONFIG_TO_PREFIX /root/${TV_CMAKE_DIR} /root)
configure_file(${CMAKE_SOURCE_DIR}/cmake/tarnvaultConfig.cmake.in
               ${CMAKE_BINARY_DIR}/package/tarnvaultConfig.cmake @ONLY)
# Any later release with the same major version keeps the ABI (see
# library_version.cmake), so it satisfies a request for an earlier one.
write_basic_package_version_file(${CMAKE_BINARY_DIR}/package/tarnvaultConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/package/tarnvaultConfig.cmake
              ${CMAKE_BINARY_DIR}/package/tarnvaultConfigVersion.cmake
        DESTINATION ${TV_CMAKE_DIR} PERMISSIONS ${TV_FILE_MODE} COMPONENT development)

# pkg-config: the SDK zip unpacks anywhere, so its file finds the prefix from
# its own folder; on Linux it names the prefix the tree is installed to, so
# it is written at install time (cmake --install --prefix, or /usr).
set(TV_PC_TEMPLATE ${CMAKE_SOURCE_DIR}/cmake/tarnvault.pc.in)
if(WIN32)
  set(TV_PC_PREFIX [[${pcfiledir}/../..]])
  configure_file(${TV_PC_TEMPLATE} ${CMAKE_BINARY_DIR}/package/tarnvault.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/package/tarnvault.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
          PERMISSIONS ${TV_FILE_MODE} COMPONENT development)
else()
  install(CODE "
    set(TV_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
    set(PROJECT_VERSION ${PROJECT_VERSION})
    set(CMAKE_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR})
    set(CMAKE_INSTALL_LIBDIR ${CMAKE_INSTALL_LIBDIR})
    # Written in the build tree, then installed as the other files are (with
    # their modes, not the template's or the umask's).
    configure_file(\"${TV_PC_TEMPLATE}\" \"${CMAKE_BINARY_DIR}/package/installed/tarnvault.pc\" @ONLY)
    file(INSTALL DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/pkgconfig\" TYPE FILE
         PERMISSIONS ${TV_FILE_MODE} FILES \"${CMAKE_BINARY_DIR}/package/installed/tarnvault.pc\")
  " COMPONENT development)
endif()

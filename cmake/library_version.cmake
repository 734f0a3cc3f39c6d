# The project version in the shipped binaries' names and headers: on Linux
# the library's versioned file name and soname, on Windows a version
# resource and the PE image version (MAJOR.MINOR) in the DLL and the tool.
#
# The soname follows the ABI, not the release: the nine functions' ABI is
# kept through every 0.x release, so the soname stays libtarnvault.so.0 and
# the CMake package accepts any later 0.x (SameMajorVersion). A release that
# breaks the ABI raises the major version, and with it the soname and the
# runtime package's name.
if(WIN32)
  enable_language(RC)
endif()

# tv_windows_version(target VFT_DLL|VFT_APP FILE_NAME DESCRIPTION)
function(tv_windows_version target file_type file_name description)
  if(NOT WIN32)
    return()
  endif()
  set(TV_RC_FILE_TYPE ${file_type})
  set(TV_RC_FILE_NAME ${file_name})
  set(TV_RC_DESCRIPTION ${description})
  get_filename_component(TV_RC_INTERNAL_NAME ${file_name} NAME_WE)
  set(TV_COPYRIGHT "Copyright (c) 2026 the tarnvault developers")
  configure_file(${CMAKE_SOURCE_DIR}/cmake/version_resource.rc.in
                 ${CMAKE_BINARY_DIR}/version/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/version/${target}.rc)
  # CMake writes a target's VERSION as the PE image version, but names a
  # program after it too (tarnvault.exe-0.2); a program's image version goes
  # with its libraries, after CMake's own 0.0, so that it wins.
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    target_link_libraries(${target} PRIVATE
      -Wl,--major-image-version,${PROJECT_VERSION_MAJOR},--minor-image-version,${PROJECT_VERSION_MINOR})
  else()
    set_target_properties(${target} PROPERTIES VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  endif()
endfunction()

if(WIN32)
  tv_windows_version(tarnvault VFT_DLL tarnvault.dll "tarnvault encrypted vault library")
else()
  set_target_properties(tarnvault PROPERTIES VERSION ${PROJECT_VERSION}
                                             SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

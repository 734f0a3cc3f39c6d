# The project version in the library's names: on Linux the versioned file
# name and soname, on Windows the DLL's version resource.
if(WIN32)
  enable_language(RC)
  set(TV_COPYRIGHT "Copyright (c) 2026 the tarnvault developers")
  configure_file(${CMAKE_SOURCE_DIR}/src/api/tarnvault.rc.in ${CMAKE_BINARY_DIR}/tarnvault.rc @ONLY)
  target_sources(tarnvault PRIVATE ${CMAKE_BINARY_DIR}/tarnvault.rc)
else()
  set_target_properties(tarnvault PROPERTIES VERSION ${PROJECT_VERSION}
                                             SOVERSION ${PROJECT_VERSION_MAJOR})
endif()

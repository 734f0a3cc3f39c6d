# The public header's reference, made with doxygen: target `reference`, and
# with TARNVAULT_REFERENCE part of the default build and install (the Debian
# packages' -dev package carries it).
option(TARNVAULT_REFERENCE "Build and install the header's HTML reference by default" OFF)
find_program(TV_DOXYGEN doxygen)
configure_file(${CMAKE_SOURCE_DIR}/cmake/Doxyfile.in ${CMAKE_BINARY_DIR}/Doxyfile @ONLY)
if(TARNVAULT_REFERENCE AND NOT TV_DOXYGEN)
  message(FATAL_ERROR "TARNVAULT_REFERENCE needs doxygen")
endif()
if(TV_DOXYGEN)
  if(TARNVAULT_REFERENCE)
    set(TV_REFERENCE_ALL ALL)
  endif()
  add_custom_target(reference ${TV_REFERENCE_ALL}
    COMMAND ${TV_DOXYGEN} ${CMAKE_BINARY_DIR}/Doxyfile
    COMMENT "Building the reference of tarnvault.h in reference/html"
    VERBATIM)
endif()

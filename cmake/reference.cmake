# The public header's reference, made with doxygen.
find_program(TV_DOXYGEN doxygen)
configure_file(${CMAKE_SOURCE_DIR}/cmake/Doxyfile.in ${CMAKE_BINARY_DIR}/Doxyfile @ONLY)
if(TV_DOXYGEN)
  add_custom_target(reference
    COMMAND ${TV_DOXYGEN} ${CMAKE_BINARY_DIR}/Doxyfile
    COMMENT "Building the reference of tarnvault.h in reference/html"
    VERBATIM)
endif()

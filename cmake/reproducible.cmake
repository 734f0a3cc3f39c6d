# Release trees build the same bytes from the same source wherever the clone
# lies and whenever it is built: the source folder's path is written as "."
# in the debugging information and in __FILE__ (so build-ids and debuglink
# checksums stay too), and Windows images carry no link time stamp. The
# archives' times come from SOURCE_DATE_EPOCH, which scripts/release.sh sets.
option(TARNVAULT_REPRODUCIBLE "Build path-independent, time-stamp-free binaries" OFF)
if(NOT TARNVAULT_REPRODUCIBLE)
  return()
endif()
add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_SOURCE_DIR}=.>")
cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${CMAKE_BINARY_DIR}" TV_BINARY_DIR_INSIDE)
if(NOT TV_BINARY_DIR_INSIDE)
  add_compile_options("$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${CMAKE_BINARY_DIR}=./build>")
endif()
# Programs run from the build tree find the library through a search path
# relative to themselves: an absolute one would change the binary, and its
# build-id, with the folder (installing drops the path either way).
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()

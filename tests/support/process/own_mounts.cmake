# The mount namespace of a test's own (own_mounts.h), in process and as the
# program tv-own-mounts for command lines and scripts. Standard library and
# libc only, so that the shipping tests can build it as well.
if(NOT TARGET tv_own_mounts)
  add_library(tv_own_mounts STATIC ${CMAKE_CURRENT_LIST_DIR}/own_mounts.cpp)
  target_include_directories(tv_own_mounts PUBLIC ${CMAKE_SOURCE_DIR}/tests)
  target_compile_options(tv_own_mounts PRIVATE ${TV_WARNINGS})
  add_executable(tv-own-mounts ${CMAKE_CURRENT_LIST_DIR}/own_mounts_main.cpp)
  target_link_libraries(tv-own-mounts PRIVATE tv_own_mounts)
  target_compile_options(tv-own-mounts PRIVATE ${TV_WARNINGS})
endif()

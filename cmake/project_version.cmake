# The project's version comes from the public header, so that callers'
# TARNVAULT_VERSION_* macros, the library's names and the packages never
# disagree. Read before project().
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../include/tarnvault.h TV_VERSION_LINES
     REGEX "^#define TARNVAULT_VERSION_(MAJOR|MINOR|PATCH|STRING) ")
foreach(part IN ITEMS MAJOR MINOR PATCH)
  if(NOT TV_VERSION_LINES MATCHES "#define TARNVAULT_VERSION_${part} ([0-9]+)")
    message(FATAL_ERROR "include/tarnvault.h defines no TARNVAULT_VERSION_${part}")
  endif()
  set(TV_VERSION_${part} ${CMAKE_MATCH_1})
endforeach()
set(TV_VERSION ${TV_VERSION_MAJOR}.${TV_VERSION_MINOR}.${TV_VERSION_PATCH})
if(NOT TV_VERSION_LINES MATCHES "#define TARNVAULT_VERSION_STRING \"${TV_VERSION}\"")
  message(FATAL_ERROR "include/tarnvault.h: TARNVAULT_VERSION_STRING is not \"${TV_VERSION}\"")
endif()

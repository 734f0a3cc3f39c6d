# valgrind memcheck over the native test programs of the plain Linux build:
# each program gets a second ctest entry, <build>-valgrind-<name>, that fails
# on any memory error and on any leak (definite, indirect or possible).
if(WIN32 OR TARNVAULT_SANITIZE)
  set(TARNVAULT_VALGRIND OFF)
else()
  find_program(TV_VALGRIND_PROGRAM valgrind)
  option(TARNVAULT_VALGRIND "Run the native tests under valgrind memcheck too" ON)
endif()

function(tv_add_valgrind_test name)
  if(NOT TARNVAULT_VALGRIND)
    return()
  endif()
  if(NOT TV_VALGRIND_PROGRAM)
    message(FATAL_ERROR "valgrind not found: install it, or configure with -DTARNVAULT_VALGRIND=OFF")
  endif()
  set(test ${TV_TEST_PREFIX}valgrind-${name})
  add_test(NAME ${test}
           COMMAND ${TV_VALGRIND_PROGRAM} --tool=memcheck --quiet --error-exitcode=99
                   --leak-check=full --show-leak-kinds=definite,indirect,possible
                   --errors-for-leak-kinds=definite,indirect,possible
                   $<TARGET_FILE:${name}>)
  set_tests_properties(${test} PROPERTIES LABELS valgrind)
endfunction()

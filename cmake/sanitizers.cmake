# Sanitizer builds of the Linux library and its native tests, with clang:
# TARNVAULT_SANITIZE=asan is AddressSanitizer with LeakSanitizer and
# UndefinedBehaviorSanitizer, TARNVAULT_SANITIZE=tsan is ThreadSanitizer.
# No error is recovered from: the first one ends the program with a failure.
set(TARNVAULT_SANITIZE "" CACHE STRING "Sanitizer build of the native suite: empty, asan or tsan")
set_property(CACHE TARNVAULT_SANITIZE PROPERTY STRINGS "" asan tsan)

# clang links the sanitizer runtime into executables only, so a shared library
# built with a sanitizer has undefined references that the executable loading
# it satisfies; the sanitizer presets turn this check off for that reason.
option(TARNVAULT_NO_UNDEFINED "Link the shared library with -Wl,--no-undefined" ON)

# libFuzzer targets (tests/fuzz); the library and the test support are then
# built with the fuzzer's coverage instrumentation.
option(TARNVAULT_FUZZ "Build the libFuzzer targets (clang)" OFF)
if(TARNVAULT_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "TARNVAULT_FUZZ needs clang")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

set(TV_TEST_ENVIRONMENT "")
if(TARNVAULT_SANITIZE STREQUAL "")
  return()
endif()
if(WIN32 OR NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "TARNVAULT_SANITIZE needs the Linux build with clang")
endif()

if(TARNVAULT_SANITIZE STREQUAL "asan")
  # vptr checks need RTTI, which the library is built without.
  set(TV_SANITIZE_FLAGS -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all)
  set(TV_TEST_ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:strict_init_order=1:strict_string_checks=1:detect_invalid_pointer_pairs=0"
    "UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
elseif(TARNVAULT_SANITIZE STREQUAL "tsan")
  set(TV_SANITIZE_FLAGS -fsanitize=thread)
  # tsan_descriptors.supp says which reports the stand-in's closes in its
  # children make.
  set(TV_TEST_ENVIRONMENT
    "TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=${CMAKE_CURRENT_LIST_DIR}/tsan_descriptors.supp")
else()
  message(FATAL_ERROR "TARNVAULT_SANITIZE must be empty, asan or tsan, not ${TARNVAULT_SANITIZE}")
endif()
add_compile_options(${TV_SANITIZE_FLAGS} -fno-omit-frame-pointer)
add_link_options(${TV_SANITIZE_FLAGS})

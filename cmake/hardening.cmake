# Hardening of every optimised build (the plain and release trees, and so the
# benchmarks); the sanitizer trees keep their own instrumentation instead.
# - Linux: the stack protector, fortified C library calls (level 3 where the
#   compiler and glibc support it), relocations read-only and bound at start,
#   and control-flow protection's instrumentation, for every binary. That
#   last is not in effect on Debian 12: -fcf-protection puts endbr64 landing
#   pads and the IBT/SHSTK mark into every object, but glibc 2.36's start
#   files (Scrt1.o, crti.o, crtn.o) carry no mark, so the linker marks no
#   binary, and neither indirect branch tracking nor shadow stacks are
#   switched on when it runs (nor does that glibc enable shadow stacks). The
#   pads cost nothing and take effect where the C library's files carry the
#   mark; tests/shipping/check_elf_hardening.sh checks the pads and says
#   whether the binary is marked.
#   Stack-clash protection probes every page of a large frame or alloca, so
#   that no allocation steps over the guard page below the stack (GCC and
#   clang both take -fstack-clash-protection).
# - Windows: ASLR with 64-bit addresses and NX for every image; the stack
#   protector and fortified calls for programs only. In the DLL both would
#   link GCC's libssp, whose constructor acquires a CryptoAPI context (and
#   loads a provider DLL under the loader lock) every time the DLL is loaded,
#   where the library does nothing at load but switch off thread calls.
#   No -fstack-clash-protection there: Windows' own ABI already probes every
#   page of a frame above 4 KiB (___chkstk_ms), and mingw-w64's GCC 12 stops
#   with an internal compiler error (i386_pe_seh_unwind_emit) on a function
#   with a large frame and an alloca when given it.
option(TARNVAULT_HARDEN "Build with the hardening flags" ON)
if(NOT TARNVAULT_HARDEN OR NOT TARNVAULT_SANITIZE STREQUAL "")
  return()
endif()

set(TV_FORTIFY_LEVEL 2)
if(NOT WIN32)
  include(CheckCSourceCompiles)
  check_c_source_compiles([[
#include <string.h>
#if !defined(__has_builtin) || !defined(__GLIBC__)
#error no way to tell
#elif !__has_builtin(__builtin_dynamic_object_size) || !__GLIBC_PREREQ(2, 34)
#error level 2 only
#endif
int main(void) { return 0; }]] TV_HAVE_FORTIFY_3)
  if(TV_HAVE_FORTIFY_3)
    set(TV_FORTIFY_LEVEL 3)
  endif()
endif()
# Fortification needs the optimiser; a Debug build would only be warned.
set(TV_FORTIFY $<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;-D_FORTIFY_SOURCE=${TV_FORTIFY_LEVEL}>)
set(TV_C_FAMILY $<COMPILE_LANGUAGE:C,CXX>)

if(WIN32)
  set(TV_PROGRAM $<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>)
  add_compile_options("$<$<AND:${TV_C_FAMILY},${TV_PROGRAM}>:-fstack-protector-strong;${TV_FORTIFY}>")
  add_link_options("$<${TV_PROGRAM}:-fstack-protector-strong>"
                   -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat)
else()
  add_compile_options("$<${TV_C_FAMILY}:-fstack-protector-strong;-fstack-clash-protection;-fcf-protection;${TV_FORTIFY}>")
  add_link_options(-Wl,-z,relro,-z,now)
endif()

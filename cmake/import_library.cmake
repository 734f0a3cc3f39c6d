# Import libraries of the DLL: libtarnvault.dll.a from the mingw link, and
# tarnvault.lib for Microsoft's linker, made from the module definition file
# in the short import format that Microsoft's own tools write.
if(NOT WIN32)
  return()
endif()
set_target_properties(tarnvault PROPERTIES IMPORT_PREFIX lib IMPORT_SUFFIX .dll.a)
find_program(TV_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 REQUIRED)
set(TV_MSVC_IMPORT_LIBRARY ${CMAKE_BINARY_DIR}/tarnvault.lib)
add_custom_command(OUTPUT ${TV_MSVC_IMPORT_LIBRARY}
  COMMAND ${TV_DLLTOOL} -m i386:x86-64 -d ${CMAKE_SOURCE_DIR}/src/api/tarnvault.def
          -l ${TV_MSVC_IMPORT_LIBRARY}
  DEPENDS ${CMAKE_SOURCE_DIR}/src/api/tarnvault.def
  COMMENT "Making tarnvault.lib, the import library for Microsoft's linker"
  VERBATIM)
add_custom_target(tarnvault_msvc_import_library ALL DEPENDS ${TV_MSVC_IMPORT_LIBRARY})

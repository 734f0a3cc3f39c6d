# Shipped binaries carry no debugging sections: after linking, the debugging
# information moves to FILE.debug beside the binary, which keeps a GNU
# debuglink to it (name and CRC-32), so a debugger can still read a crash.
option(TARNVAULT_SPLIT_DEBUG "Move debugging information out of the shipped binaries" OFF)

# tv_split_debug(target): called in the directory that defines the target.
function(tv_split_debug target)
  if(NOT TARNVAULT_SPLIT_DEBUG)
    return()
  endif()
  if(NOT CMAKE_OBJCOPY)
    message(FATAL_ERROR "splitting debugging information needs objcopy")
  endif()
  set(file $<TARGET_FILE:${target}>)
  # objcopy stamps a PE image it writes with the time (or SOURCE_DATE_EPOCH);
  # it keeps the linker's zero, as every build of the same source gives.
  set(objcopy ${CMAKE_OBJCOPY})
  if(WIN32 AND TARNVAULT_REPRODUCIBLE)
    set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${objcopy} --only-keep-debug ${file} ${file}.debug
    COMMAND ${objcopy} --strip-unneeded --remove-section=.comment
            --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug ${file}
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Moving the debugging information of ${target} to its .debug file"
    VERBATIM)
endfunction()

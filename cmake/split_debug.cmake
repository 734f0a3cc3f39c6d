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
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${file} ${file}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-unneeded --remove-section=.comment
            --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug ${file}
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Moving the debugging information of ${target} to its .debug file"
    VERBATIM)
endfunction()

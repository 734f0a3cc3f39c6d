# The layers of the tree and what each may use: the library's folders under
# src/, the protocol headers, the programs and the benchmarks. A folder may
# include headers of its own and of the folders its line names, directly or
# through them, and the public header include/tarnvault.h; "*" marks a
# folder of the tests that may use anything. A file belongs to the longest
# folder of the rule it lies in: a sub-folder with a line of its own (the
# tool's) is held to that line, and the folder above it is not one it may
# use unless the line names it. The rule is
# written here once; check_layers.sh holds every include to it, at configure
# time (a forbidden include stops the configure) and as a test, and
# check_layer_docs.sh the layout tables of the README and docs/layout.md.
set(TV_LAYER_RULES
  "src/base:"
  "src/platform: src/base protocol"
  "src/crypto: src/base src/platform"
  "src/format: src/base src/crypto"
  "src/vault: src/platform src/crypto src/format"
  "src/api: src/vault protocol"
  "protocol:"
  "programs/linuxmount:"
  "programs/mount-table: protocol src/base"
  "programs/standin: programs/mount-table programs/linuxmount src/vault"
  "programs/standin-kernel: programs/mount-table src/format"
  "programs/tarnvault/text: src/base"
  "programs/tarnvault/system: programs/tarnvault/text programs/linuxmount protocol"
  "programs/tarnvault/passwords: programs/tarnvault/system src/format"
  "programs/tarnvault/arguments:"
  "programs/tarnvault/output: programs/tarnvault/arguments programs/tarnvault/passwords src/format"
  "programs/tarnvault/making: programs/tarnvault/system src/format"
  "programs/tarnvault/commands: programs/tarnvault/arguments programs/tarnvault/output programs/tarnvault/making src/crypto src/format"
  "programs/tarnvault: programs/tarnvault/commands src/crypto"
  "bench: src/api programs/standin tests/support"
  "tests/support: *")
string(REPLACE ";" "\n" TV_LAYER_RULES_TEXT "${TV_LAYER_RULES}")
set(TV_LAYER_RULES_FILE ${CMAKE_BINARY_DIR}/layer_rules.txt)
file(WRITE ${TV_LAYER_RULES_FILE} "${TV_LAYER_RULES_TEXT}\n")
set(TV_LAYER_CHECK ${CMAKE_CURRENT_LIST_DIR}/check_layers.sh)

execute_process(COMMAND /bin/bash ${TV_LAYER_CHECK} ${CMAKE_SOURCE_DIR} ${TV_LAYER_RULES_FILE}
                        ${CMAKE_SOURCE_DIR}/tests/exports/exports.txt
                RESULT_VARIABLE TV_LAYER_RESULT OUTPUT_VARIABLE TV_LAYER_OUTPUT
                ERROR_VARIABLE TV_LAYER_OUTPUT)
if(NOT TV_LAYER_RESULT EQUAL 0)
  message(FATAL_ERROR "An include crosses the layers:\n${TV_LAYER_OUTPUT}")
endif()

# The compile settings every library layer shares.
function(tv_layer_settings target)
  target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/src)
  target_compile_options(${target} PRIVATE ${TV_WARNINGS} -fno-exceptions -fno-rtti)
endfunction()

# One object library per folder of src/, named tv_FOLDER.
function(tv_layer name)
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/${name}/*.cpp)
  add_library(tv_${name} OBJECT ${sources})
  tv_layer_settings(tv_${name})
endfunction()

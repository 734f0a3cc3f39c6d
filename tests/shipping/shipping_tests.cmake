# Tests of what ships, run in the release trees: the installed tree and the
# packages made from it, used from outside the way callers use them.
set(TV_SHIPPING ${CMAKE_SOURCE_DIR}/tests/shipping)
set(TV_STAGE ${CMAKE_BINARY_DIR}/stage)
set(TV_PACKAGES ${CMAKE_BINARY_DIR}/packages)
set(TV_SCRATCH ${CMAKE_BINARY_DIR}/shipping-tests)
if(WIN32)
  set(tv windows-release-)
else()
  set(tv linux-release-)
endif()

# tv_shipping_test(name FIXTURES fixtures... COMMAND command...)
function(tv_shipping_test name)
  cmake_parse_arguments(TV "" "" "FIXTURES;COMMAND" ${ARGN})
  add_test(NAME ${tv}${name} COMMAND ${TV_COMMAND})
  if(TV_FIXTURES)
    set_tests_properties(${tv}${name} PROPERTIES FIXTURES_REQUIRED "${TV_FIXTURES}")
  endif()
endfunction()

add_test(NAME ${tv}install COMMAND ${TV_SHIPPING}/install_tree.sh ${CMAKE_BINARY_DIR} ${TV_STAGE})
set_tests_properties(${tv}install PROPERTIES FIXTURES_SETUP ${tv}stage)
if(WIN32)
  add_test(NAME ${tv}package COMMAND ${CMAKE_CPACK_COMMAND} --config ${CMAKE_BINARY_DIR}/CPackConfig.cmake
                                      -B ${TV_PACKAGES})
else()
  # The Debian packages, source package included, by dpkg-buildpackage from
  # debian/ in a copy of the source.
  add_test(NAME ${tv}package COMMAND ${TV_SHIPPING}/debian_build.sh ${CMAKE_SOURCE_DIR} ${TV_SCRATCH}/debian-build
                                      ${TV_PACKAGES})
endif()
set_tests_properties(${tv}package PROPERTIES FIXTURES_SETUP ${tv}packages)

# The shipped binaries, built twice from copies of the source at two paths,
# must be the same bytes.
if(WIN32)
  set(TV_REPRODUCED_TARGETS "tarnvault tarnvault-cli tarnvault_msvc_import_library")
  set(TV_REPRODUCED_FILES tarnvault.dll tarnvault.dll.debug tarnvault.exe tarnvault.exe.debug
                          libtarnvault.dll.a tarnvault.lib)
  set(TV_REPRODUCED_TOOLCHAIN cmake/mingw-w64-x86_64.cmake)
else()
  set(TV_REPRODUCED_TARGETS "tarnvault tarnvault-cli tarnvault-standin")
  set(TV_REPRODUCED_FILES libtarnvault.so.${PROJECT_VERSION} libtarnvault.so.${PROJECT_VERSION}.debug
                          tarnvault tarnvault.debug tarnvault-standin tarnvault-standin.debug)
  set(TV_REPRODUCED_TOOLCHAIN none)
endif()
# On Linux both are installed too and the trees compared, modes included,
# one copy having 0644/0755 modes, the other 0664/0775.
if(WIN32)
  set(TV_REPRODUCED_INSTALL)
else()
  set(TV_REPRODUCED_INSTALL --install)
endif()
add_test(NAME ${tv}reproducible COMMAND ${TV_SHIPPING}/reproducible.sh ${TV_REPRODUCED_INSTALL} ${CMAKE_SOURCE_DIR}
         ${TV_SCRATCH}/reproducible ${TV_REPRODUCED_TOOLCHAIN} ${TV_REPRODUCED_TARGETS} -- ${TV_REPRODUCED_FILES})

if(WIN32)
  set(TV_WINE_PREFIX ${CMAKE_BINARY_DIR}/wineprefix)
  add_test(NAME ${tv}wine_setup COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix.sh setup
           ${TV_WINE_PREFIX} ${CMAKE_BINARY_DIR})
  add_test(NAME ${tv}wine_cleanup COMMAND ${CMAKE_SOURCE_DIR}/scripts/wine-prefix.sh cleanup
           ${TV_WINE_PREFIX} ${CMAKE_BINARY_DIR})
  set_tests_properties(${tv}wine_setup PROPERTIES FIXTURES_SETUP ${tv}wine)
  set_tests_properties(${tv}wine_cleanup PROPERTIES FIXTURES_CLEANUP ${tv}wine)
  set(TV_WINE ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh ${TV_WINE_PREFIX})

  tv_shipping_test(exports FIXTURES ${tv}stage COMMAND ${CMAKE_SOURCE_DIR}/tests/exports/check_exports.sh
                   windows ${TV_STAGE}/bin/tarnvault.dll ${CMAKE_SOURCE_DIR}/tests/exports/exports.txt)
  tv_shipping_test(imports FIXTURES ${tv}stage COMMAND ${CMAKE_SOURCE_DIR}/tests/exports/check_imports.sh
                   ${TV_STAGE}/bin/tarnvault.dll)
  foreach(binary IN ITEMS tarnvault.dll tarnvault.exe)
    tv_shipping_test(debug_split_${binary} FIXTURES ${tv}stage COMMAND ${TV_SHIPPING}/check_debug_split.sh
                     ${CMAKE_OBJCOPY} ${CMAKE_OBJDUMP} ${TV_STAGE}/bin/${binary} ${TV_STAGE}/bin/${binary}.debug)
  endforeach()

  add_executable(tv_version_info ${TV_SHIPPING}/version_info.c)
  target_compile_options(tv_version_info PRIVATE ${TV_WARNINGS})
  target_link_options(tv_version_info PRIVATE -static -municode)
  target_link_libraries(tv_version_info PRIVATE version)
  tv_shipping_test(version_resource_dll FIXTURES "${tv}stage;${tv}wine"
                   COMMAND ${TV_WINE} $<TARGET_FILE:tv_version_info> ${TV_STAGE}/bin/tarnvault.dll
                           ${PROJECT_VERSION} dll "tarnvault encrypted vault library")
  tv_shipping_test(version_resource_exe FIXTURES "${tv}stage;${tv}wine"
                   COMMAND ${TV_WINE} $<TARGET_FILE:tv_version_info> ${TV_STAGE}/bin/tarnvault.exe
                           ${PROJECT_VERSION} app "tarnvault command-line tool for vault files")
  foreach(binary IN ITEMS tarnvault.dll tarnvault.exe)
    tv_shipping_test(pe_hardening_${binary} FIXTURES ${tv}stage COMMAND ${TV_SHIPPING}/check_pe_image.sh
                     ${CMAKE_OBJDUMP} ${TV_STAGE}/bin/${binary} ${PROJECT_VERSION})
  endforeach()

  tv_shipping_test(msvc_caller FIXTURES "${tv}stage;${tv}wine" COMMAND ${TV_SHIPPING}/msvc_caller.sh
                   ${TV_STAGE} ${TV_SCRATCH}/msvc_caller ${TV_WINE_PREFIX})
  tv_shipping_test(consumer_find_package FIXTURES "${tv}stage;${tv}wine"
                   COMMAND ${TV_SHIPPING}/consumer.sh cmake ${TV_STAGE} ${TV_SCRATCH}/consumer
                           ${CMAKE_TOOLCHAIN_FILE} ${TV_WINE})
  tv_shipping_test(readme_example FIXTURES ${tv}stage COMMAND ${TV_SHIPPING}/readme_example.sh
                   ${CMAKE_SOURCE_DIR}/README.md ${TV_SCRATCH}/readme ${TV_STAGE} c ${CMAKE_C_COMPILER}
                   ${TV_STAGE}/lib/libtarnvault.dll.a)
  tv_shipping_test(readme_example_msvc_abi FIXTURES ${tv}stage COMMAND ${TV_SHIPPING}/readme_example.sh
                   ${CMAKE_SOURCE_DIR}/README.md ${TV_SCRATCH}/readme-msvc ${TV_STAGE} c clang
                   --target=x86_64-pc-windows-msvc -c)
  tv_shipping_test(zip_contents FIXTURES "${tv}packages;${tv}wine" COMMAND ${TV_SHIPPING}/zip_contents.sh
                   ${TV_PACKAGES} ${PROJECT_VERSION} ${TV_WINE})
  tv_shipping_test(sdk_readme FIXTURES "${tv}packages;${tv}wine" COMMAND ${TV_SHIPPING}/sdk_readme.sh
                   ${TV_PACKAGES} ${PROJECT_VERSION} ${TV_SCRATCH}/sdk-readme ${CMAKE_TOOLCHAIN_FILE}
                   ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh ${TV_WINE_PREFIX})
else()
  set(TV_STAGE_LIB ${TV_STAGE}/${CMAKE_INSTALL_LIBDIR})
  tv_shipping_test(exports FIXTURES ${tv}stage COMMAND ${CMAKE_SOURCE_DIR}/tests/exports/check_exports.sh
                   linux ${TV_STAGE_LIB}/libtarnvault.so.${PROJECT_VERSION}
                   ${CMAKE_SOURCE_DIR}/tests/exports/exports.txt)
  tv_shipping_test(soname FIXTURES ${tv}stage COMMAND ${TV_SHIPPING}/check_soname.sh
                   ${TV_STAGE_LIB} ${PROJECT_VERSION})
  foreach(binary IN ITEMS ${TV_STAGE_LIB}/libtarnvault.so.${PROJECT_VERSION} ${TV_STAGE}/bin/tarnvault
                         ${TV_STAGE}/bin/tarnvault-standin)
    get_filename_component(name ${binary} NAME)
    tv_shipping_test(debug_split_${name} FIXTURES ${tv}stage COMMAND ${TV_SHIPPING}/check_debug_split.sh
                     ${CMAKE_OBJCOPY} ${CMAKE_OBJDUMP} ${binary} ${CMAKE_BINARY_DIR}/${name}.debug)
    tv_shipping_test(hardening_${name} FIXTURES ${tv}stage COMMAND ${TV_SHIPPING}/check_elf_hardening.sh
                     ${binary})
  endforeach()
  tv_shipping_test(consumer_find_package FIXTURES ${tv}stage COMMAND ${TV_SHIPPING}/consumer.sh
                   cmake ${TV_STAGE} ${TV_SCRATCH}/consumer-cmake none)
  tv_shipping_test(consumer_pkg_config FIXTURES ${tv}stage COMMAND ${TV_SHIPPING}/consumer.sh
                   pkg-config ${TV_STAGE} ${TV_SCRATCH}/consumer-pkg-config none)
  tv_shipping_test(readme_example FIXTURES ${tv}stage COMMAND ${TV_SHIPPING}/readme_example.sh
                   ${CMAKE_SOURCE_DIR}/README.md ${TV_SCRATCH}/readme ${TV_STAGE} c ${CMAKE_C_COMPILER}
                   -L${TV_STAGE_LIB} -ltarnvault)
  tv_shipping_test(readme_example_cxx FIXTURES ${tv}stage COMMAND ${TV_SHIPPING}/readme_example.sh
                   ${CMAKE_SOURCE_DIR}/README.md ${TV_SCRATCH}/readme-cxx ${TV_STAGE} c++ ${CMAKE_CXX_COMPILER}
                   -fsyntax-only)
  tv_shipping_test(deb_contents FIXTURES ${tv}packages COMMAND ${TV_SHIPPING}/deb_contents.sh
                   ${TV_PACKAGES} ${PROJECT_VERSION} ${CMAKE_SOURCE_DIR}/tests/exports/exports.txt)
  # debhelper (the package build), lintian and piuparts are needed by the
  # release tests alone: their set-up installs them when missing.
  add_test(NAME ${tv}release_setup COMMAND ${CMAKE_SOURCE_DIR}/scripts/setup.sh --release)
  set_tests_properties(${tv}release_setup PROPERTIES FIXTURES_SETUP ${tv}lintian)
  set_tests_properties(${tv}package PROPERTIES FIXTURES_REQUIRED ${tv}lintian)
  tv_shipping_test(lintian FIXTURES "${tv}packages;${tv}lintian" COMMAND ${TV_SHIPPING}/lintian.sh
                   ${TV_PACKAGES} ${PROJECT_VERSION})
  # The tests that install packages do so in roots of their own, never in
  # this machine: deb_install and deb_upgrade in a throwaway overlay of /
  # (throwaway_root.sh), piuparts in its chroot, deb_service in a booted
  # container. Each checks that the machine's dpkg-query -W is as it was.
  tv_shipping_test(deb_install FIXTURES ${tv}packages COMMAND ${TV_SHIPPING}/deb_install.sh
                   ${TV_PACKAGES} ${PROJECT_VERSION} ${TV_SCRATCH}/deb-install)
  tv_shipping_test(deb_upgrade FIXTURES ${tv}packages COMMAND ${TV_SHIPPING}/deb_upgrade.sh
                   ${TV_PACKAGES} ${PROJECT_VERSION} ${TV_SCRATCH}/deb-upgrade)
  # Both pass on a machine with tarnvault installed: deb_install where the
  # release's packages are installed (in a throwaway root, nested).
  tv_shipping_test(deb_beside_installed FIXTURES ${tv}packages COMMAND ${TV_SHIPPING}/beside_installed.sh
                   ${TV_PACKAGES} ${PROJECT_VERSION} ${TV_SCRATCH}/deb-beside-installed)
  # piuparts: installation and purge in a fresh Debian root, where the
  # machine reaches the Debian mirror (skipped where it cannot).
  tv_shipping_test(piuparts FIXTURES "${tv}packages;${tv}lintian" COMMAND ${TV_SHIPPING}/host_unchanged.sh
                   ${TV_SHIPPING}/piuparts.sh ${TV_PACKAGES} ${PROJECT_VERSION} ${TV_SCRATCH}/piuparts)
  set_tests_properties(${tv}piuparts PROPERTIES SKIP_RETURN_CODE 77)
  # The service as the packages manage it, on systemd booted in a container
  # (skipped where the machine cannot boot one).
  tv_shipping_test(deb_service FIXTURES "${tv}packages;${tv}lintian" COMMAND ${TV_SHIPPING}/host_unchanged.sh
                   ${TV_SHIPPING}/deb_service.sh ${TV_PACKAGES} ${PROJECT_VERSION} ${TV_SCRATCH}/deb-service)
  set_tests_properties(${tv}deb_service PROPERTIES SKIP_RETURN_CODE 77)
  # The packages' autopkgtests (debian/tests), run by autopkgtest's null back
  # end inside a booted container: the container is the throwaway machine.
  tv_shipping_test(autopkgtest FIXTURES "${tv}packages;${tv}lintian" COMMAND ${TV_SHIPPING}/host_unchanged.sh
                   ${TV_SHIPPING}/autopkgtest.sh ${CMAKE_SOURCE_DIR} ${TV_PACKAGES} ${PROJECT_VERSION}
                   ${TV_SCRATCH}/autopkgtest)
  set_tests_properties(${tv}autopkgtest PROPERTIES SKIP_RETURN_CODE 77)
  tv_shipping_test(debian_changelog COMMAND ${TV_SHIPPING}/debian_changelog.sh ${CMAKE_SOURCE_DIR}
                   ${PROJECT_VERSION})
  if(TV_DOXYGEN)
    tv_shipping_test(reference COMMAND ${TV_DOXYGEN} ${CMAKE_BINARY_DIR}/Doxyfile)
  endif()
endif()

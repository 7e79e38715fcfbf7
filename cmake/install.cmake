# What `cmake --install` puts in place, and the Debian package `cpack -G DEB`
# makes of it: the command, the static library with its headers, a CMake package
# and a pkg-config file, the manual page, shell completions, the README and the
# license.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(pelmot_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/pelmot)

install(TARGETS pelmot_exe RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS pelmot EXPORT pelmot_targets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/pelmot DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.hpp")
install(FILES ${PROJECT_BINARY_DIR}/include/pelmot/version.hpp
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pelmot)

# find_package(pelmot): pelmot::pelmot, the static library, which brings simdjson
# into the link of whatever uses it.
install(EXPORT pelmot_targets NAMESPACE pelmot::
  DESTINATION ${pelmot_cmake_dir} FILE pelmotTargets.cmake)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/pelmotConfig.cmake.in
  ${PROJECT_BINARY_DIR}/pelmotConfig.cmake INSTALL_DESTINATION ${pelmot_cmake_dir})
# Before 1.0, a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/pelmotConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/pelmotConfig.cmake
  ${PROJECT_BINARY_DIR}/pelmotConfigVersion.cmake DESTINATION ${pelmot_cmake_dir})

# The .pc file finds its prefix from its own place, so it holds under any
# `cmake --install --prefix` and in the Debian package alike.
set(pelmot_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR} OR IS_ABSOLUTE ${CMAKE_INSTALL_INCLUDEDIR})
  set(pelmot_pc_prefix ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH pelmot_pc_prefix /prefix/${pelmot_pc_dir} /prefix)
  string(REGEX REPLACE "/$" "" pelmot_pc_prefix "\${pcfiledir}/${pelmot_pc_prefix}")
endif()
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_LIBDIR BASE_DIRECTORY "\${prefix}"
  OUTPUT_VARIABLE pelmot_pc_libdir)
cmake_path(ABSOLUTE_PATH CMAKE_INSTALL_INCLUDEDIR BASE_DIRECTORY "\${prefix}"
  OUTPUT_VARIABLE pelmot_pc_includedir)
configure_file(${PROJECT_SOURCE_DIR}/cmake/pelmot.pc.in ${PROJECT_BINARY_DIR}/pelmot.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/pelmot.pc DESTINATION ${pelmot_pc_dir})

install(FILES ${PROJECT_BINARY_DIR}/docs/pelmot.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/completions/pelmot.bash
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME pelmot)
install(FILES ${PROJECT_SOURCE_DIR}/completions/_pelmot
  DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/site-functions)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${PROJECT_SOURCE_DIR}/examples/consumer/CMakeLists.txt
  ${PROJECT_SOURCE_DIR}/examples/consumer/main.cpp
  DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples/consumer)

# One Debian package holding all of the above under /usr. Its dependencies
# (libsimdjson14, libeditorconfig0 for the command, libstdc++6, ...) come from
# dpkg-shlibdeps, part of dpkg-dev, but for libgit2, which the command loads
# only when it walks a directory; a program that links the static library
# needs libsimdjson-dev as well.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pelmot)
set(CPACK_PACKAGE_VENDOR "the pelmot developers")
set(CPACK_PACKAGE_CONTACT "the pelmot developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "XML pretty-printer and minifier")
set(CPACK_PACKAGE_DESCRIPTION "\
pelmot re-indents or compresses XML documents in UTF-8, UTF-16 or a legacy \
encoding and writes them as UTF-8. It never rejects a document, and a failed \
write leaves the old file intact. The package also holds libpelmot, the C++ \
library under the command (static), with its headers, CMake package and \
pkg-config file.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION text)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
string(REGEX MATCH "^[0-9]+\\.[0-9]+" libgit2_soversion "${libgit2_VERSION}")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libgit2-${libgit2_soversion}")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS libsimdjson-dev)
include(CPack)

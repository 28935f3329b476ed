# Installation and the Debian package: the programs in bin/, their manual
# pages (compressed, as Debian ships them) in share/man/man1; the protocol, the
# host clients to copy, the licences, copyright and changelog in
# share/doc/orvane; the C++ client as a static library with its headers in
# include/orvane and a CMake package (find_package(orvane-client)).
include(GNUInstallDirs)

install(TARGETS orvane quorral orvane-preview RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}")

find_program(GZIP_PROGRAM gzip REQUIRED)
set(man_dir "${PROJECT_BINARY_DIR}/man")
foreach(page orvane.1 quorral.1 orvane-preview.1)
  add_custom_command(OUTPUT "${man_dir}/${page}.gz"
    COMMAND "${CMAKE_COMMAND}" -E copy "${PROJECT_SOURCE_DIR}/docs/man/${page}" "${man_dir}/${page}"
    COMMAND "${GZIP_PROGRAM}" -9nf "${man_dir}/${page}"
    DEPENDS "${PROJECT_SOURCE_DIR}/docs/man/${page}"
    VERBATIM)
  list(APPEND compressed_pages "${man_dir}/${page}.gz")
endforeach()
add_custom_target(man_pages ALL DEPENDS ${compressed_pages})
install(FILES ${compressed_pages} DESTINATION "${CMAKE_INSTALL_MANDIR}/man1")

# Who answers for the package: its Maintainer field, the signature of its
# changelog and the Upstream-Contact of its copyright file. Unset, it names no
# mailbox: the .invalid top-level domain is reserved and never delivers. Whoever
# hands the package out sets it (-DORVANE_PACKAGE_MAINTAINER="Name <mail>").
# Build trees configured before keep a former default, a placeholder that
# lintian rejects or an address at a domain nobody here owns: it is dropped.
set(former_maintainers "orvane developers <orvane@localhost>"
    "orvane maintainers <maintainers@orvane.dev>")
if(ORVANE_PACKAGE_MAINTAINER IN_LIST former_maintainers)
  unset(ORVANE_PACKAGE_MAINTAINER CACHE)
endif()
set(ORVANE_PACKAGE_MAINTAINER "orvane developers <orvane@orvane.invalid>" CACHE STRING
    "Maintainer of the Debian package, its changelog and its copyright file's Upstream-Contact")

set(doc_dir "${CMAKE_INSTALL_DATAROOTDIR}/doc/orvane")
install(FILES docs/protocol.md README.md NOTICE DESTINATION "${doc_dir}")
configure_file(packaging/debian/copyright.in "${PROJECT_BINARY_DIR}/debian/copyright" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/debian/copyright" DESTINATION "${doc_dir}")
# The changelog of a native package (the version has no Debian revision),
# compressed reproducibly.
configure_file(packaging/debian/changelog.in "${PROJECT_BINARY_DIR}/debian/changelog" @ONLY)
add_custom_command(OUTPUT "${PROJECT_BINARY_DIR}/debian/changelog.gz"
  COMMAND "${GZIP_PROGRAM}" -9nkf "${PROJECT_BINARY_DIR}/debian/changelog"
  DEPENDS "${PROJECT_BINARY_DIR}/debian/changelog"
  VERBATIM)
add_custom_target(changelog ALL DEPENDS "${PROJECT_BINARY_DIR}/debian/changelog.gz")
install(FILES "${PROJECT_BINARY_DIR}/debian/changelog.gz" DESTINATION "${doc_dir}")
install(FILES clients/cpp/frame_client.h clients/cpp/frame_client.cc clients/cpp/subprocess.h
              clients/cpp/subprocess.cc
        DESTINATION "${doc_dir}/clients/cpp")
install(FILES clients/python/orvane_client.py DESTINATION "${doc_dir}/clients/python")

# The C++ client for hosts built with CMake.
set(client_cmake_dir "${CMAKE_INSTALL_LIBDIR}/cmake/orvane-client")
install(TARGETS orvane_client EXPORT orvane-client-targets
        ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}"
        FILE_SET HEADERS DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}/orvane"
        INCLUDES DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}")  # <orvane/frame_client.h>
install(EXPORT orvane-client-targets NAMESPACE orvane:: DESTINATION "${client_cmake_dir}")
include(CMakePackageConfigHelpers)
write_basic_package_version_file("${PROJECT_BINARY_DIR}/orvane-client-config-version.cmake"
  VERSION "${ORVANE_VERSION}" COMPATIBILITY SameMinorVersion)
install(FILES clients/cpp/orvane-client-config.cmake
        "${PROJECT_BINARY_DIR}/orvane-client-config-version.cmake"
        DESTINATION "${client_cmake_dir}")

# cpack -G DEB: one package with both programs and the preview tool. The
# library dependencies come from dpkg-shlibdeps; the preview tool runs ffmpeg.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VERSION "${ORVANE_VERSION}")
set(CPACK_PACKAGE_CONTACT "${ORVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "person segmentation filter and timecode probe for host applications")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [[
orvane reads raw RGBA pictures on standard input and answers each with an
8-bit person mask on standard output, fast enough for live HD video;
orvane-preview uses it to blur or replace the background of pictures,
videos and live feeds, or to cut the people out. quorral prints the start
timecode frame number of a QuickTime or MP4 file. Also a C++ client
library with a CMake package for host applications.]])
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ffmpeg)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)

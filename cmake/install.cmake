# Installation and the Debian package: the programs in bin/, their manual
# pages (compressed, as Debian ships them) in share/man/man1, and the protocol,
# the host clients to copy and the model licence in share/doc/orvane.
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

set(doc_dir "${CMAKE_INSTALL_DATAROOTDIR}/doc/orvane")
install(FILES docs/protocol.md README.md NOTICE LICENSES/Apache-2.0.txt DESTINATION "${doc_dir}")
install(FILES clients/cpp/frame_client.h clients/cpp/frame_client.cc clients/cpp/subprocess.h
              clients/cpp/subprocess.cc
        DESTINATION "${doc_dir}/clients/cpp")
install(FILES clients/python/orvane_client.py DESTINATION "${doc_dir}/clients/python")

# cpack -G DEB: one package with both programs and the preview tool. The
# library dependencies come from dpkg-shlibdeps; the preview tool runs ffmpeg.
set(ORVANE_PACKAGE_MAINTAINER "orvane developers <orvane@localhost>"
    CACHE STRING "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VERSION 0.1.0)
set(CPACK_PACKAGE_CONTACT "${ORVANE_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "person segmentation filter and timecode probe for host applications")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION [[
orvane reads raw RGBA pictures on standard input and answers each with an
8-bit person mask on standard output, fast enough for live HD video;
orvane-preview shows its masks on a picture or video. quorral prints the
start timecode frame number of a QuickTime or MP4 file.]])
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ffmpeg)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
include(CPack)

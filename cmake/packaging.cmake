# Installation layout and the Debian package.
#
# The binary goes to bin/ (top-level file), the man page to share/man/man1/
# (docs/) and, on Linux, the licence to share/doc/pixdim/copyright, where
# Debian keeps a package's. `cpack` in a build directory makes the package:
# a .deb on Linux, a .zip of pixdim.exe and the page for Windows.
include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME pixdim)
set(CPACK_PACKAGE_VENDOR "the pixdim developers")
set(CPACK_PACKAGE_CONTACT "pixdim maintainers <maintainers@pixdim.invalid>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "add GIF resolution tags to BBS file lists")
set(CPACK_PACKAGE_DESCRIPTION
    "pixdim rewrites a bulletin board system's DOS file list (FILES.LST) so that
every GIF entry's description starts with the image's resolution, such as
[640x480x256], read from the first bytes of each image. Long descriptions
are wrapped and a tagline is appended; the original list is kept as a
backup (FILES.LBK).")
set(CPACK_STRIP_FILES ON)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
else()
  set(CPACK_GENERATOR DEB)
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/pixdim
          RENAME copyright)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The real library dependencies where dpkg-shlibdeps is at hand; the C and
  # C++ runtimes, which are all the tool links, otherwise.
  find_program(PIXDIM_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(PIXDIM_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
  endif()
endif()

include(CPack)

# Installation layout, the Debian package and the Windows download.
#
# On Linux the binary goes to bin/ (top-level file), the man page to
# share/man/man1/ (docs/) and the licence to share/doc/pixdim/copyright, where
# Debian keeps a package's. On Windows everything lies in one folder:
# pixdim.exe, README.txt (written for Windows users), LICENSE.txt, the man
# page in its Windows form as pixdim.txt and the example job nightly.cmd,
# each text with CR LF line ends. `cpack` in a build
# directory makes the package: a .deb on Linux, a .zip for Windows.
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
  set(CPACK_PACKAGE_FILE_NAME pixdim-${PROJECT_VERSION}-win64)
  set(pixdim_text_dir ${CMAKE_BINARY_DIR}/windows-text)
  set(pixdim_text_script ${CMAKE_SOURCE_DIR}/cmake/windows-text.cmake)
  set(pixdim_texts)
  foreach(pixdim_pair packaging/windows/README.txt:README.txt LICENSE:LICENSE.txt
                      packaging/windows/nightly.cmd:nightly.cmd)
    string(REPLACE ":" ";" pixdim_pair ${pixdim_pair})
    list(GET pixdim_pair 0 pixdim_source)
    list(GET pixdim_pair 1 pixdim_name)
    add_custom_command(
      OUTPUT ${pixdim_text_dir}/${pixdim_name}
      COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/${pixdim_source} -DOUT=${pixdim_text_dir}/${pixdim_name} -P ${pixdim_text_script}
      DEPENDS ${CMAKE_SOURCE_DIR}/${pixdim_source} ${pixdim_text_script}
      VERBATIM)
    list(APPEND pixdim_texts ${pixdim_text_dir}/${pixdim_name})
  endforeach()
  find_program(PIXDIM_GROFF groff)
  if(PIXDIM_GROFF)
    add_custom_command(
      OUTPUT ${pixdim_text_dir}/pixdim.txt
      COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/docs/pixdim.1 -DOUT=${pixdim_text_dir}/pixdim.txt
              -DGROFF=${PIXDIM_GROFF} -P ${pixdim_text_script}
      DEPENDS ${CMAKE_SOURCE_DIR}/docs/pixdim.1 ${pixdim_text_script}
      VERBATIM)
    list(APPEND pixdim_texts ${pixdim_text_dir}/pixdim.txt)
  else()
    message(WARNING "groff not found: the Windows package will lack the manual (pixdim.txt)")
  endif()
  add_custom_target(windows_texts ALL DEPENDS ${pixdim_texts})
  install(FILES ${pixdim_texts} DESTINATION .)
else()
  set(CPACK_GENERATOR DEB)
  install(FILES ${CMAKE_SOURCE_DIR}/LICENSE DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/pixdim
          RENAME copyright)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CPACK_PACKAGE_CONTACT}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The real library dependencies where dpkg-shlibdeps is at hand; the C
  # runtime otherwise (the C++ one is linked in, unless switched off).
  find_program(PIXDIM_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(PIXDIM_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    if(PIXDIM_STATIC_CXX_RUNTIME)
      set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6")
    else()
      set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6, libgcc-s1")
    endif()
  endif()
endif()

include(CPack)

# What `cmake --install` puts in place, and the Debian package that CPack
# makes of it (scripts/package.sh). Included from the top CMakeLists.txt
# after the program targets exist.
include(GNUInstallDirs)

set(haldwick_data_dir ${CMAKE_SOURCE_DIR}/data)
set(haldwick_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/haldwick)
set(haldwick_metainfo_id example.haldwick.Haldwick)

if(TARGET haldwickd)
  install(TARGETS haldwickd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

  # systemd finds a bare program name in /usr/bin and /usr/local/bin itself;
  # any other prefix needs the full path.
  if(CMAKE_INSTALL_PREFIX MATCHES "^/usr(/local)?$")
    set(HALDWICKD_EXEC haldwickd)
  else()
    set(HALDWICKD_EXEC ${CMAKE_INSTALL_FULL_BINDIR}/haldwickd)
  endif()
  configure_file(${haldwick_data_dir}/haldwickd.service.in
                 ${CMAKE_BINARY_DIR}/data/haldwickd.service @ONLY)
  # Not LIBDIR: systemd looks in lib/systemd/user, never in a multiarch one.
  install(FILES ${CMAKE_BINARY_DIR}/data/haldwickd.service DESTINATION lib/systemd/user)
endif()

# Man pages, compressed as Debian keeps them.
find_program(HALDWICK_GZIP gzip REQUIRED)
set(haldwick_man_pages)
foreach(page haldwickd.1 haldwick.1)
  set(out ${CMAKE_BINARY_DIR}/doc/${page}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
    COMMAND ${HALDWICK_GZIP} -9nc ${CMAKE_SOURCE_DIR}/doc/${page} > ${out}
    DEPENDS ${CMAKE_SOURCE_DIR}/doc/${page} VERBATIM)
  list(APPEND haldwick_man_pages ${out})
endforeach()
add_custom_target(haldwick_man_pages ALL DEPENDS ${haldwick_man_pages})
if(TARGET haldwickd)
  install(FILES ${CMAKE_BINARY_DIR}/doc/haldwickd.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()
install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${haldwick_doc_dir})
# The machine-readable copyright file and the changelog, compressed as
# Debian keeps a native package's.
install(FILES ${haldwick_data_dir}/copyright DESTINATION ${haldwick_doc_dir})
set(haldwick_changelog ${CMAKE_BINARY_DIR}/doc/changelog.gz)
add_custom_command(OUTPUT ${haldwick_changelog}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/doc
  COMMAND ${HALDWICK_GZIP} -9nc ${haldwick_data_dir}/changelog > ${haldwick_changelog}
  DEPENDS ${haldwick_data_dir}/changelog VERBATIM)
add_custom_target(haldwick_changelog ALL DEPENDS ${haldwick_changelog})
install(FILES ${haldwick_changelog} DESTINATION ${haldwick_doc_dir})

if(TARGET haldwick)
  install(TARGETS haldwick RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_BINARY_DIR}/doc/haldwick.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  install(FILES ${haldwick_data_dir}/haldwick.desktop
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/applications)
  install(FILES ${haldwick_data_dir}/haldwick-autostart.desktop
          DESTINATION ${haldwick_doc_dir}/examples)
  configure_file(${haldwick_data_dir}/${haldwick_metainfo_id}.metainfo.xml.in
                 ${CMAKE_BINARY_DIR}/data/${haldwick_metainfo_id}.metainfo.xml @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/data/${haldwick_metainfo_id}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/metainfo)

  # The menu icon in the hicolor theme, drawn by the tray icons' script.
  find_package(Python3 COMPONENTS Interpreter REQUIRED)
  set(icon_script ${CMAKE_SOURCE_DIR}/src/app/qt/icons/make_icons.py)
  set(haldwick_icons)
  foreach(size 16 32 48 64 128)
    set(out ${CMAKE_BINARY_DIR}/icons/${size}x${size}/haldwick.png)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}
      COMMAND ${Python3_EXECUTABLE} ${icon_script} --app-icon ${size} ${out}
      DEPENDS ${icon_script} VERBATIM)
    list(APPEND haldwick_icons ${out})
    install(FILES ${out} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/icons/hicolor/${size}x${size}/apps)
  endforeach()
  add_custom_target(haldwick_icons ALL DEPENDS ${haldwick_icons})
endif()

# The Debian package: haldwick_<version>_<arch>.deb with the libraries'
# packages as dependencies (dpkg-shlibdeps, from dpkg-dev).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME haldwick)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Haldwick <haldwick@haldwick.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop mail gateway: a web mail feed served over POP3")
set(CPACK_PACKAGE_DESCRIPTION
    "Haldwick fetches mail from a mail CGI on a web server over HTTP or\n"
    "HTTPS, stores each new message in a local mailbox and serves it to any\n"
    "mail client through its own POP3 server, with TLS. It comes as a window\n"
    "with a tray entry (haldwick) and as a headless gateway (haldwickd) with a\n"
    "systemd user unit.")
string(REPLACE ";" "" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION mail)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The window's Japanese captions need a CJK font.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS fonts-noto-cjk)
set(CPACK_STRIP_FILES ON)
include(CPack)

# Installation into /usr and the Debian package (cpack -G DEB in the build
# folder gives zentor_<version>_<arch>.deb).
include(GNUInstallDirs)

install(TARGETS zentor zentor-admin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${PROJECT_SOURCE_DIR}/resources/zentor.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/resources/icons/hicolor/${size}x${size}/apps/zentor.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps)
endforeach()

# Manual pages: this build's settings filled in, compressed as Debian wants
# them (gzip -n: no name or time stamp, so the same page gives the same file).
find_program(GZIP_PROGRAM gzip REQUIRED)
set(_man_pages)
foreach(page zentor zentor-admin)
  configure_file(${PROJECT_SOURCE_DIR}/docs/man/${page}.1.in ${CMAKE_BINARY_DIR}/man/${page}.1 @ONLY)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.1.gz
    COMMAND ${GZIP_PROGRAM} -9 -n -c ${CMAKE_BINARY_DIR}/man/${page}.1 > ${CMAKE_BINARY_DIR}/man/${page}.1.gz
    DEPENDS ${CMAKE_BINARY_DIR}/man/${page}.1 VERBATIM)
  list(APPEND _man_pages ${CMAKE_BINARY_DIR}/man/${page}.1.gz)
endforeach()
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/package/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/package
  COMMAND ${GZIP_PROGRAM} -9 -n -c ${PROJECT_SOURCE_DIR}/package/changelog > ${CMAKE_BINARY_DIR}/package/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/package/changelog VERBATIM)
add_custom_target(zentor_package_files ALL DEPENDS ${_man_pages} ${CMAKE_BINARY_DIR}/package/changelog.gz)
install(FILES ${_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PROJECT_SOURCE_DIR}/package/copyright ${CMAKE_BINARY_DIR}/package/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/zentor)
# The journal tables' scripts and the clerk's rights on them, for an
# administrator who runs them by hand (zentor-admin has the scripts compiled in).
list(TRANSFORM ZENTOR_JOURNAL_SCHEMA_SCRIPTS PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE _journal_schema)
list(TRANSFORM ZENTOR_JOURNAL_RIGHTS_SCRIPTS PREPEND ${PROJECT_SOURCE_DIR}/ OUTPUT_VARIABLE _journal_rights)
install(FILES ${_journal_schema} DESTINATION ${CMAKE_INSTALL_DATADIR}/zentor/schema)
install(FILES ${_journal_rights} DESTINATION ${CMAKE_INSTALL_DATADIR}/zentor/rights)
install(FILES ${PROJECT_SOURCE_DIR}/package/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME zentor)

# The profile's folder, empty: the profile is the administrator's file, never
# part of the package, so no upgrade overwrites it and no purge removes it.
install(DIRECTORY DESTINATION /etc/quorvansoft
        DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                              WORLD_READ WORLD_EXECUTE)

set(CPACK_PACKAGE_NAME zentor)
set(CPACK_PACKAGE_VENDOR "Zentor developers")
set(CPACK_PACKAGE_CONTACT "Zentor developers <zentor@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "correct the dates recorded for a book in a library catalogue")
# The lines after the summary; CPack indents them and marks the empty line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "A desktop tool for library staff: scan a copy's barcode, see the catalogue
record and all its copies, pick a new date and which dates to change, and
the tool writes it into the library's catalogue database through ODBC.
The interface is in Simplified Chinese.

zentor-admin writes and checks the connection profile from the command line.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Loaded at run time, so dpkg-shlibdeps can't see them (found by what the
# program opens while it corrects a date): Qt's ODBC plugin (the library
# database), Qt's SQLite plugin (the journal of corrections, written before
# every correction), the X11 plugins, the ODBC driver manager's tools, Qt's
# Chinese button texts, a Song-style Chinese font.
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "libqt6sql6-odbc, libqt6sql6-sqlite, qt6-qpa-plugins, unixodbc, qt6-translations-l10n, fonts-arphic-uming | fonts-arphic-gbsn00lp | fonts-noto-cjk")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "libsqliteodbc, odbc-postgresql, odbc-mariadb")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "tdsodbc")
include(CPack)

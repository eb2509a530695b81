# What a system install holds, and the Debian package made from it (./dev package).
#
# CPack's DEB generator rather than a debian/ folder for dpkg-buildpackage: the
# install rules below are the one list of what ships, the package is made from
# a build tree that is already there (no second build from a clean copy of the
# sources, which the tests could not afford), and dpkg-shlibdeps still names the
# run-time dependencies as Debian does.
include(GNUInstallDirs)

install(TARGETS quilmor quilmor-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(pkg ${PROJECT_SOURCE_DIR}/packaging)
install(FILES ${pkg}/com.quilmor.app.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${pkg}/com.quilmor.app.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)

# The icon theme looks icons up by the application's id; one file per size we
# have, and the drawing they are made from for every other size.
set(icons ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${PROJECT_SOURCE_DIR}/icons/128x128.png DESTINATION ${icons}/128x128/apps RENAME com.quilmor.app.png)
install(FILES ${PROJECT_SOURCE_DIR}/icons/128x128@2x.png DESTINATION ${icons}/256x256/apps RENAME com.quilmor.app.png)
install(FILES ${PROJECT_SOURCE_DIR}/icons/icon.svg DESTINATION ${icons}/scalable/apps RENAME com.quilmor.app.svg)

# The manual page names the version it describes: the project's, filled in
# here, so that a new version needs no edit of the page. Manual pages ship
# compressed; -n keeps the file's name and time out of it, so the same page
# gives the same bytes.
configure_file(${pkg}/quilmor-cli.1.in ${CMAKE_CURRENT_BINARY_DIR}/quilmor-cli.1 @ONLY)
find_program(GZIP gzip REQUIRED)
set(manpage ${CMAKE_CURRENT_BINARY_DIR}/quilmor-cli.1.gz)
add_custom_command(
  OUTPUT ${manpage}
  COMMAND ${GZIP} -9nc ${CMAKE_CURRENT_BINARY_DIR}/quilmor-cli.1 > ${manpage}
  DEPENDS ${CMAKE_CURRENT_BINARY_DIR}/quilmor-cli.1
  VERBATIM)
add_custom_target(quilmor_manpage ALL DEPENDS ${manpage})
install(FILES ${manpage} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quilmor)
set(CPACK_PACKAGE_VENDOR Quilmor)
set(CPACK_PACKAGE_CONTACT "Quilmor <support@quilmor.gg>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "launcher of the Quilmor store of independent games")
# Debian wraps a description's lines at 80 columns.
string(CONCAT CPACK_PACKAGE_DESCRIPTION
       "Browse and search the Quilmor catalogue, sign in with a code confirmed\n"
       "in the web browser, and install, update, launch and uninstall games;\n"
       "browser games play in a window of their own. quilmor-cli does the same\n"
       "from a terminal.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION games)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE https://store.quilmor.gg)
# The libraries the two programs link, by their Debian package names and versions.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)

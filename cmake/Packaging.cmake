# Installing the parts that belong to no single target (the desktop program's entry and icon, the
# udev rule) and the Debian package that CPack builds of the whole install.
include(GNUInstallDirs)

# udev reads rules under /usr/lib (packages) and /etc (local changes), not under /usr/local: a source
# install to /usr/local may pass -DKORVO_UDEV_RULES_DIR=/etc/udev/rules.d.
set(KORVO_UDEV_RULES_DIR lib/udev/rules.d CACHE PATH "Where the udev rule for the printers is installed")
# 70: uaccess tags must be set before udev's seat rules (73-seat-late.rules) act on them.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/70-vantix.rules DESTINATION ${KORVO_UDEV_RULES_DIR})

if(TARGET VantixTool)
    install(TARGETS VantixTool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/vantixtool.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${CMAKE_SOURCE_DIR}/app/resources/images/logo.png
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps RENAME vantixtool.png)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vantix)
set(CPACK_PACKAGE_VENDOR "Vantix")
set(CPACK_PACKAGE_CONTACT "Vantix support <support@vantix.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Vantix 3D printer utility, korvo command-line tool and libkorvo")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Debug information stays in the build tree; the package carries what runs.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
# The shared libraries the binaries link (libusb, yajl, zlib, libedit, Qt) become Depends through
# dpkg-shlibdeps; dfu-util is run, not linked, and is declared by hand.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "dfu-util")
# Building programs against the installed library needs yajl's headers and pkg-config files.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libyajl-dev, libusb-1.0-0-dev, zlib1g-dev, pkg-config")
include(CPack)

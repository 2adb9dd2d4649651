# Installing the parts that belong to no single target: the udev rule, and with the desktop program its
# desktop entry, icons, AppStream metainfo and manual page. The Debian packages (debian/) are made from
# this install.
include(GNUInstallDirs)

# udev reads rules under /usr/lib (packages) and /etc (local changes), not under /usr/local: a source
# install to /usr/local may pass -DKORVO_UDEV_RULES_DIR=/etc/udev/rules.d.
set(KORVO_UDEV_RULES_DIR lib/udev/rules.d CACHE PATH "Where the udev rule for the printers is installed")
# 70: uaccess tags must be set before udev's seat rules (73-seat-late.rules) act on them.
install(FILES ${CMAKE_SOURCE_DIR}/packaging/70-vantix.rules DESTINATION ${KORVO_UDEV_RULES_DIR})

if(TARGET VantixTool)
    install(TARGETS VantixTool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/VantixTool.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    # The file's name is the one the program gives Qt as its desktop file name.
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/vantixtool.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    # The G-code names the shared MIME database leaves out, so that the entry's MimeType covers them.
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/vantixtool-mime.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
        RENAME vantixtool.xml)
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/example.vantix.VantixTool.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    foreach(size 48 64 128 256)
        install(FILES ${CMAKE_SOURCE_DIR}/packaging/icons/vantixtool-${size}.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME vantixtool.png)
    endforeach()
    install(FILES ${CMAKE_SOURCE_DIR}/packaging/icons/vantixtool.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

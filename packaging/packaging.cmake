# SPDX-License-Identifier: MIT
# Installation and the Debian package. Only the programs and, on freedesktop systems, the
# desktop integration, the man pages, the licence and an example parameter set are installed;
# tests, benchmarks and fuzz targets stay in the build tree.
include(GNUInstallDirs)

# One id names the desktop file, the metainfo file and the icon, as desktop environments and
# software centres look them up.
set(KERV_APP_ID io.github.kerv_console.KervConsole)
set(kerv_icons ${PROJECT_SOURCE_DIR}/src/console/icons)

# The virtual board program serves a pseudo-terminal, so it exists on Unix only.
set(kerv_programs kerv-console kerv-ctl)
if(TARGET kerv-board)
    list(APPEND kerv_programs kerv-board)
endif()
# The programs link only system libraries: no $ORIGIN search path in /usr/bin.
set_target_properties(${kerv_programs} PROPERTIES INSTALL_RPATH "")
install(TARGETS ${kerv_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

if(UNIX AND NOT APPLE)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/${KERV_APP_ID}.desktop
            DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/${KERV_APP_ID}.metainfo.xml
            DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
    install(FILES ${kerv_icons}/kerv-console-48.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps RENAME ${KERV_APP_ID}.png)
    install(FILES ${kerv_icons}/kerv-console.svg
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps RENAME ${KERV_APP_ID}.svg)

    # One man page a program, compressed as man-db and Debian expect; -n keeps the name and
    # time of the source out of the .gz, so the same page always gives the same bytes.
    find_program(KERV_GZIP gzip REQUIRED)
    set(kerv_man_pages)
    foreach(program IN LISTS kerv_programs)
        set(source ${CMAKE_CURRENT_LIST_DIR}/man/${program}.1)
        set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
        add_custom_command(OUTPUT ${page}.gz
            COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
            COMMAND ${CMAKE_COMMAND} -E copy ${source} ${page}
            COMMAND ${KERV_GZIP} -9nf ${page}
            DEPENDS ${source}
            COMMENT "Compressing the man page ${program}(1)"
            VERBATIM)
        list(APPEND kerv_man_pages ${page}.gz)
    endforeach()
    add_custom_target(kerv_man_pages ALL DEPENDS ${kerv_man_pages})
    install(FILES ${kerv_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

    # The licence in the machine-readable form Debian reads, where Debian looks for it.
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
    # The Wireshark dissector of the captures, where Debian's Wireshark reads its global Lua
    # plugins (tshark -G folders: /usr/lib/<multiarch>/wireshark/plugins), so a capture opens
    # decoded with no set-up.
    if(CMAKE_LIBRARY_ARCHITECTURE)
        set(kerv_wireshark_plugins lib/${CMAKE_LIBRARY_ARCHITECTURE}/wireshark/plugins)
    else()
        set(kerv_wireshark_plugins ${CMAKE_INSTALL_LIBDIR}/wireshark/plugins)
    endif()
    install(FILES ${CMAKE_CURRENT_LIST_DIR}/wireshark/kerv.lua
            DESTINATION ${kerv_wireshark_plugins})
    # The README and the documents it links to, beside it as in the source.
    file(GLOB kerv_docs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/docs/*.md
                                          ${PROJECT_SOURCE_DIR}/docs/*.png)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
    install(FILES ${kerv_docs} DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
    # A parameter set as kerv-ctl params --json writes it, for kerv-ctl apply, a test plan
    # for kerv-ctl test that writes it to the board, and a station file that runs that plan.
    install(FILES ${PROJECT_SOURCE_DIR}/examples/parameters.json
                  ${PROJECT_SOURCE_DIR}/examples/station-plan.toml
                  ${PROJECT_SOURCE_DIR}/examples/station.toml
            DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)
endif()

# --- Debian package (cpack -G DEB) --------------------------------------------
if(UNIX AND NOT APPLE)
    set(CPACK_GENERATOR DEB)
endif()
set(CPACK_PACKAGE_NAME kerv-console)
set(CPACK_PACKAGE_VENDOR "kerv-console maintainers")
set(CPACK_PACKAGE_CONTACT "kerv-console maintainers <maintainers@users.noreply.example>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_DESCRIPTION
    "A desktop console with which a technician commissions and tests a two-axis
stepper-motor controller board over an RS485 line (9600 baud, 8N1). One window,
all text in Simplified Chinese. Includes kerv-ctl, which drives the board from
scripts (parameter sets copied and verified, many boards at once, exit statuses
to trust), kerv-board, a virtual board on a pseudo-terminal, and a demo mode
(kerv-console --demo) that needs no hardware.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
# dpkg-shlibdeps finds the Qt libraries. The xcb platform plugin is loaded at run
# time, so it never shows up there (libqt6gui6 only recommends it), the window
# asks for a Song-style CJK font that no library pulls in, and Qt's own texts come in
# Chinese from its translations, which are data files. The results store, always on, opens
# its file through Qt's SQLite driver, a plugin too.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
    "qt6-qpa-plugins, qt6-translations-l10n, fonts-arphic-uming | fonts-noto-cjk, libqt6sql6-sqlite")
# The results store reaches the line's PostgreSQL server through Qt's driver for it, which a
# station without a server does not need.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "libqt6sql6-psql")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)

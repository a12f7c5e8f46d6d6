# Install rules and the packages built from them (scripts/package.sh):
#   Linux    a Debian package: the programs, the desktop entry, the .tvu file type, the icon,
#            the udev rule for FTDI devices, manual pages, copyright and changelog;
#   Windows  an installer (NSIS) and a zip of the programs, and a demo zip that adds the
#            device simulator as FTD2XX.DLL and tvu-sample.exe.
# The simulator is never part of an installation: a stand-in driver installed beside the
# programs, or on the loader's path, would answer in place of FTDI's real one.
#
# Included at the end of the root CMakeLists.txt, once every target exists, so that the window
# (target tolvex-update) is installed on whichever platform it is built.
include(GNUInstallDirs)

set(TOLVEX_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(TOLVEX_RESOURCES_DIR ${PROJECT_SOURCE_DIR}/app/resources)

# The changelog names the maintainer for every package and must have an entry for this version.
file(STRINGS ${TOLVEX_PACKAGING_DIR}/linux/changelog tolvex_changelog)
list(GET tolvex_changelog 0 tolvex_changelog_head)
if(NOT tolvex_changelog_head MATCHES "^${PROJECT_NAME} \\(([^)]+)\\) ")
    message(FATAL_ERROR "packaging/linux/changelog: the first line is not an entry's header")
endif()
if(NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "packaging/linux/changelog: the latest entry is ${CMAKE_MATCH_1}, the "
                        "project is ${PROJECT_VERSION}; add an entry for ${PROJECT_VERSION}")
endif()
foreach(line IN LISTS tolvex_changelog)
    if(line MATCHES "^ -- ([^<]+ <[^>]+>)  ")
        set(TOLVEX_MAINTAINER "${CMAKE_MATCH_1}")
        break()
    endif()
endforeach()
if(NOT TOLVEX_MAINTAINER)
    message(FATAL_ERROR "packaging/linux/changelog: no entry's trailer names the maintainer")
endif()

# Everything a user installs is component "programs"; the demo component only goes into the
# demo zip (EXCLUDE_FROM_ALL keeps it out of every full installation).
set(tolvex_programs tolvex-flash)
if(TARGET tolvex-update)
    list(APPEND tolvex_programs tolvex-update)
endif()

if(WIN32)
    # The programs at the top of the installation folder (no bin\ below it), where shortcuts,
    # the file type and command lines on production PCs name them.
    install(TARGETS ${tolvex_programs} RUNTIME DESTINATION . COMPONENT programs)
    # The installer opens .tvu files with the window (packaging/windows/file_type.nsh).
    set(TOLVEX_WINDOW_EXE tolvex-update${CMAKE_EXECUTABLE_SUFFIX})
    # The icon of the file type and of the entry in the installed programs list.
    set(TOLVEX_WINDOWS_ICON tolvex-update.ico)
    install(FILES ${TOLVEX_RESOURCES_DIR}/${TOLVEX_WINDOWS_ICON} DESTINATION .
            COMPONENT programs)

    # The demo: the simulator under the driver's name beside the programs, a sample writer and
    # their descriptions. (The DLL's import library goes into a component no package takes.)
    install(TARGETS tolvex_sim_driver
            RUNTIME DESTINATION . COMPONENT demo EXCLUDE_FROM_ALL
            ARCHIVE DESTINATION lib COMPONENT sim-import-library EXCLUDE_FROM_ALL)
    install(TARGETS tvu-sample RUNTIME DESTINATION . COMPONENT demo EXCLUDE_FROM_ALL)
    install(FILES ${TOLVEX_PACKAGING_DIR}/windows/DEMO.txt DESTINATION .
            COMPONENT demo EXCLUDE_FROM_ALL)
    install(FILES ${PROJECT_SOURCE_DIR}/sim/README.md DESTINATION . RENAME SIMULATOR.md
            COMPONENT demo EXCLUDE_FROM_ALL)
else()
    set(linux ${TOLVEX_PACKAGING_DIR}/linux)
    set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/${PROJECT_NAME})
    # Debian 12's udev rules folder (later releases read /usr/lib/udev/rules.d).
    set(TOLVEX_UDEV_RULES_DIR "/lib/udev/rules.d" CACHE PATH "Where the udev rule is installed")

    install(TARGETS ${tolvex_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
            COMPONENT programs)
    install(FILES ${linux}/tolvex-update.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages
            COMPONENT programs)
    install(FILES ${linux}/70-tolvex-update.rules DESTINATION ${TOLVEX_UDEV_RULES_DIR}
            COMPONENT programs)
    install(FILES ${linux}/copyright DESTINATION ${doc_dir} COMPONENT programs)

    # Manual pages (with this version) and the changelog, compressed as Debian expects them:
    # gzip -9, no name or time stamp, so that the same sources give the same bytes.
    find_program(TOLVEX_GZIP gzip REQUIRED)
    set(staged ${CMAKE_BINARY_DIR}/packaging)
    set(pages tolvex-flash.1)
    if(TARGET tolvex-update)
        list(APPEND pages tolvex-update.1)
    endif()
    # The exit statuses and the JSON result names come from the update's table of results.
    include(UpdateResults)
    tolvex_update_results_man(TOLVEX_MAN_RESULT)
    foreach(page IN LISTS pages)
        configure_file(${linux}/man/${page}.in ${staged}/${page} @ONLY)
    endforeach()
    configure_file(${linux}/changelog ${staged}/changelog COPYONLY)
    set(compressed)
    foreach(file IN LISTS pages ITEMS changelog)
        add_custom_command(OUTPUT ${staged}/${file}.gz
                           COMMAND ${TOLVEX_GZIP} -9nkf ${staged}/${file}
                           DEPENDS ${staged}/${file}
                           COMMENT "Compressing ${file}"
                           VERBATIM)
        list(APPEND compressed ${staged}/${file}.gz)
    endforeach()
    add_custom_target(tolvex_packaging_docs ALL DEPENDS ${compressed})
    list(TRANSFORM pages PREPEND ${staged}/)
    list(TRANSFORM pages APPEND .gz)
    install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT programs)
    install(FILES ${staged}/changelog.gz DESTINATION ${doc_dir} COMPONENT programs)

    # What only makes sense with the window: its menu entry, its icon, its AppStream data.
    if(TARGET tolvex-update)
        install(FILES ${linux}/tolvex-update.desktop
                DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT programs)
        install(FILES ${linux}/com.tolvex.update.metainfo.xml
                DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo COMPONENT programs)
        # The icon's sizes that the hicolor theme has folders for, and the drawing for the rest.
        foreach(size 16 32)
            install(FILES ${TOLVEX_RESOURCES_DIR}/icon-${size}.png
                    DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
                    RENAME tolvex-update.png COMPONENT programs)
        endforeach()
        install(FILES ${TOLVEX_RESOURCES_DIR}/icon.svg
                DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps
                RENAME tolvex-update.svg COMPONENT programs)
    endif()
endif()

include(Packaging)

# CPack: the Debian package on Linux; the NSIS installer and the zips from the Windows build.
# Every package is a full installation; components only select the demo zip's content (see
# CPackProject.cmake). The install rules are in Install.cmake.
set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "Tolvex")
set(CPACK_PACKAGE_CONTACT "${TOLVEX_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "put firmware update files into Tolvex hardware over USB")
set(CPACK_PACKAGE_INSTALL_DIRECTORY "Tolvex Update")
set(CPACK_MONOLITHIC_INSTALL ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/CPackProject.cmake)
# Quotes and backslashes reach CPack as written here.
set(CPACK_VERBATIM_VARIABLES ON)

if(WIN32)
    set(CPACK_GENERATOR NSIS ZIP)

    # The installer: 64-bit (Debian's makensis builds a 32-bit stub unless the script says
    # otherwise; CPack splits makensis's pre-arguments at spaces, so it goes into the script).
    # It installs for all users under Program Files, with a Start-menu folder, the .tvu file
    # type opened with the window, and an entry in the installed programs list.
    set(CPACK_NSIS_DEFINES "Target amd64-unicode
  !define TOLVEX_WINDOW_EXE \"${TOLVEX_WINDOW_EXE}\"
  !define TOLVEX_ICON \"${TOLVEX_WINDOWS_ICON}\"
  !define TOLVEX_VENDOR \"${CPACK_PACKAGE_VENDOR}\"
  !define TOLVEX_REGISTRY_KEY \"${CPACK_PACKAGE_INSTALL_DIRECTORY}\"
  !include \"${TOLVEX_PACKAGING_DIR}/windows/file_type.nsh\"")
    set(CPACK_NSIS_EXTRA_INSTALL_COMMANDS "!insertmacro TolvexRegisterFileType")
    set(CPACK_NSIS_EXTRA_UNINSTALL_COMMANDS "!insertmacro TolvexUnregister")
    if(TARGET tolvex-update)
        set(CPACK_PACKAGE_EXECUTABLES tolvex-update "Tolvex USB Update")
    endif()
    set(CPACK_PACKAGE_INSTALL_REGISTRY_KEY "${CPACK_PACKAGE_INSTALL_DIRECTORY}")
    set(CPACK_NSIS_INSTALL_ROOT "$PROGRAMFILES64")
    set(CPACK_NSIS_EXECUTABLES_DIRECTORY ".")
    set(CPACK_NSIS_PACKAGE_NAME "Tolvex USB Update")
    set(CPACK_NSIS_DISPLAY_NAME "Tolvex USB Update")
    set(CPACK_NSIS_CONTACT "${TOLVEX_MAINTAINER}")
    set(CPACK_NSIS_INSTALLED_ICON_NAME "${TOLVEX_WINDOWS_ICON}")
    set(CPACK_NSIS_MUI_ICON ${TOLVEX_RESOURCES_DIR}/${TOLVEX_WINDOWS_ICON})
    set(CPACK_NSIS_MUI_UNIICON ${TOLVEX_RESOURCES_DIR}/${TOLVEX_WINDOWS_ICON})
    set(CPACK_NSIS_MANIFEST_DPI_AWARE ON)
    # There is no licence to agree to.
    set(CPACK_NSIS_IGNORE_LICENSE_PAGE ON)
    # A newer installer first removes the installed version (silently when itself is silent).
    set(CPACK_NSIS_ENABLE_UNINSTALL_BEFORE_INSTALL ON)

    # Authenticode: given a certificate (scripts/package.sh), our programs are signed in the
    # staging folder before the installer and the zips take them (SignWindowsPrograms.cmake),
    # and the installer and its uninstaller as makensis writes them (CPackProject.cmake).
    list(TRANSFORM tolvex_programs APPEND "${CMAKE_EXECUTABLE_SUFFIX}"
         OUTPUT_VARIABLE CPACK_TOLVEX_SIGNED_PROGRAMS)
    set(CPACK_TOLVEX_SIGN_SCRIPT ${PROJECT_SOURCE_DIR}/scripts/authenticode-sign.sh)
    set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/SignWindowsPrograms.cmake)

    # Zips: one folder named like the zip. The demo zip's components (CPackProject.cmake) go
    # into that one folder too.
    set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
else()
    set(CPACK_GENERATOR DEB)

    # Its dependencies come from dpkg-shlibdeps, i.e. from the libraries the programs link
    # (FTDI's driver is loaded at run time and is no dependency).
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION electronics)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
    # The summary is the synopsis; this is the extended description under it.
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "tolvex-update writes a .tvu update file into Tolvex hardware through its FTDI
USB-to-serial chip: it checks the file, identifies the hardware, erases it,
sends the new image in checksummed blocks and verifies it.
.
The package holds the window (tolvex-update), the command line for scripts and
production lines (tolvex-flash), the .tvu file type and a udev rule that gives
the local user access to FTDI devices. FTDI's D2XX driver library
(libftd2xx.so), which both programs load at run time, is distributed by FTDI.")
endif()

include(CPack)

# Read by cpack for each generator it runs. `cpack -G ZIP -D TOLVEX_DEMO=ON` makes the demo zip:
# the programs and the demo component (the simulator as FTD2XX.DLL beside them, tvu-sample.exe
# and DEMO.txt), under a name of its own. Every other package is a full installation, which
# never holds the demo component.
if(CPACK_GENERATOR STREQUAL "ZIP" AND TOLVEX_DEMO)
    set(CPACK_MONOLITHIC_INSTALL OFF)
    set(CPACK_COMPONENTS_ALL programs demo)
    set(CPACK_PACKAGE_FILE_NAME "${CPACK_PACKAGE_FILE_NAME}-demo")
    # One folder named like the zip, as in the full zip.
    set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
endif()

# Signing (scripts/package.sh with TOLVEX_SIGN_CERT): makensis signs the installer once it has
# written it, and the uninstaller that the installer carries; a failed signature fails the build
# ("= 0"). The programs are signed before (SignWindowsPrograms.cmake).
if(CPACK_GENERATOR STREQUAL "NSIS" AND DEFINED ENV{TOLVEX_SIGN_CERT})
    set(tolvex_sign "'\"${CPACK_TOLVEX_SIGN_SCRIPT}\" \"${CPACK_NSIS_DISPLAY_NAME}\" \"%1\"' = 0")
    string(APPEND CPACK_NSIS_DEFINES "\n  !finalize ${tolvex_sign}\n  !uninstfinalize ${tolvex_sign}")
endif()

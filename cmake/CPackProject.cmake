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

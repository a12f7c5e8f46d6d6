# Run by cpack (CPACK_PRE_BUILD_SCRIPTS) once it has installed what a Windows package holds into
# its staging folder, and before it packs: signs our programs there with Authenticode, when
# scripts/package.sh was given a certificate (TOLVEX_SIGN_CERT). They are signed after CPack has
# stripped them (a strip would break the signature) and before the installer and the zips take
# them, so that what a user unpacks or installs is signed. The installer itself and the
# uninstaller it writes are signed by makensis (!finalize, !uninstfinalize; CPackProject.cmake).
if(NOT DEFINED ENV{TOLVEX_SIGN_CERT})
    return()
endif()
set(staged)
foreach(program IN LISTS CPACK_TOLVEX_SIGNED_PROGRAMS)
    file(GLOB_RECURSE found "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/${program}")
    if(NOT found)
        message(FATAL_ERROR "${program} is not in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}: not signed")
    endif()
    list(APPEND staged ${found})
endforeach()
execute_process(COMMAND "${CPACK_TOLVEX_SIGN_SCRIPT}" "${CPACK_NSIS_DISPLAY_NAME}" ${staged}
                COMMAND_ERROR_IS_FATAL ANY)

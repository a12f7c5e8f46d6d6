# The driver's entry-point names, read from the one table the code is built from
# (link/d2xx_entry_points.inc): each row begins with
#   TOLVEX_D2XX_ENTRY(Required|Optional, NAME, ...
#
# tolvex_d2xx_entry_points(<required-var> <optional-var>) sets the two lists, in table order.
# Editing the table re-runs CMake.
set(TOLVEX_D2XX_ENTRY_TABLE "${PROJECT_SOURCE_DIR}/link/d2xx_entry_points.inc")

function(tolvex_d2xx_entry_points required_var optional_var)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${TOLVEX_D2XX_ENTRY_TABLE}")
    set(pattern "^TOLVEX_D2XX_ENTRY\\((Required|Optional), *([A-Za-z_][A-Za-z0-9_]*)")
    file(STRINGS "${TOLVEX_D2XX_ENTRY_TABLE}" rows REGEX "${pattern}")
    set(required)
    set(optional)
    foreach(row IN LISTS rows)
        string(REGEX MATCH "${pattern}" _ "${row}")
        if(CMAKE_MATCH_1 STREQUAL "Required")
            list(APPEND required "${CMAKE_MATCH_2}")
        else()
            list(APPEND optional "${CMAKE_MATCH_2}")
        endif()
    endforeach()
    list(LENGTH required count)
    if(NOT count EQUAL 14)
        message(FATAL_ERROR "${TOLVEX_D2XX_ENTRY_TABLE}: ${count} required names read, 14 expected")
    endif()
    set(${required_var} "${required}" PARENT_SCOPE)
    set(${optional_var} "${optional}" PARENT_SCOPE)
endfunction()

# tolvex_export_only(<target> <library-name> <names>...): the shared library <target> exports
# exactly <names>, undecorated: a module-definition file on Windows (LIBRARY <library-name>),
# a linker version script elsewhere. The functions themselves must be compiled with default
# visibility (or dllexport-free on Windows, where the .def decides).
function(tolvex_export_only target library_name)
    set(names ${ARGN})
    set(dir "${CMAKE_CURRENT_BINARY_DIR}/exports")
    if(WIN32)
        set(content "LIBRARY ${library_name}\nEXPORTS\n")
        foreach(name IN LISTS names)
            string(APPEND content "    ${name}\n")
        endforeach()
        file(CONFIGURE OUTPUT "${dir}/${target}.def" CONTENT "${content}" @ONLY)
        target_sources(${target} PRIVATE "${dir}/${target}.def")
    elseif(APPLE)
        set(content "")
        foreach(name IN LISTS names)
            string(APPEND content "_${name}\n")
        endforeach()
        file(CONFIGURE OUTPUT "${dir}/${target}.exported" CONTENT "${content}" @ONLY)
        target_link_options(${target} PRIVATE
            "LINKER:-exported_symbols_list,${dir}/${target}.exported")
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${dir}/${target}.exported")
    else()
        set(content "{\n  global:\n")
        foreach(name IN LISTS names)
            string(APPEND content "    ${name};\n")
        endforeach()
        string(APPEND content "  local:\n    *;\n};\n")
        file(CONFIGURE OUTPUT "${dir}/${target}.map" CONTENT "${content}" @ONLY)
        target_link_options(${target} PRIVATE "LINKER:--version-script=${dir}/${target}.map")
        set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS "${dir}/${target}.map")
    endif()
endfunction()

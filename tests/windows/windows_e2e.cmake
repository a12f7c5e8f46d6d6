# End-to-end checks of tolvex-flash.exe that only mean something on Windows. Run with
#   cmake -DMODE=<mode> -DEMULATOR=<a|b|c> -DFLASH=<exe> -DDRIVER=<FTD2XX.DLL>
#         -DSAMPLE=<tvu-sample.exe> [-DPROBE=<share_probe.exe>] -DWORK=<dir> -P windows_e2e.cmake
# EMULATOR is the command that runs a Windows program ("|"-separated; empty on Windows itself).
# Every mode builds its own folder layout under WORK from copies, so what sits beside the
# build's own executables never matters.
#
# Modes:
#   safe_search  FTD2XX.DLL only in the current directory is not loaded ("FTD2XX.DLL not
#                found", exit 10); the same file beside the executable is, and the update runs.
#   non_ansi     executable, driver and update file in folders, and a file name, outside the
#                ANSI code page; the update runs and the device holds the payload.
#   share_read   during the transfer another process may read the update file but not write,
#                cut or replace it (share_probe.exe does the checking).
#   unit_log     --log: a single update and --all with two devices (one failing) append their
#                records to one log, read back by check_unit_log.py (-DCHECKER, -DVERSION);
#                a folder given as the log is refused before any device is opened.
cmake_minimum_required(VERSION 3.25)

# require(<var>...): each of these -D settings is given.
function(require)
    foreach(var IN LISTS ARGN)
        if(NOT DEFINED ${var})
            message(FATAL_ERROR "windows_e2e: ${var} is not set")
        endif()
    endforeach()
endfunction()
require(MODE FLASH DRIVER SAMPLE WORK)
string(REPLACE "|" ";" emulator "${EMULATOR}")

# Wine turns the Unix command line into the Windows one with the locale's character set; the
# non-ANSI names must arrive as UTF-8.
set(ENV{LC_ALL} C.UTF-8)

file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")

# The path as a Windows program names it: Wine maps drive Z: to the Unix root.
function(windows_path out path)
    if(CMAKE_HOST_WIN32)
        file(TO_NATIVE_PATH "${path}" native)
    else()
        string(REPLACE "/" "\\" native "Z:${path}")
    endif()
    set(${out} "${native}" PARENT_SCOPE)
endfunction()

# run(<out-prefix> WORKING_DIRECTORY <dir> COMMAND <windows program> <args>...)
function(run prefix)
    cmake_parse_arguments(R "" "WORKING_DIRECTORY" "COMMAND" ${ARGN})
    execute_process(COMMAND ${emulator} ${R_COMMAND}
                    WORKING_DIRECTORY "${R_WORKING_DIRECTORY}"
                    RESULT_VARIABLE code OUTPUT_VARIABLE out ERROR_VARIABLE err
                    TIMEOUT 180)
    message(STATUS "$ ${R_COMMAND}\n-> ${code}\n${out}${err}")
    set(${prefix}_code "${code}" PARENT_SCOPE)
    set(${prefix}_output "${out}${err}" PARENT_SCOPE)
endfunction()

# expect(<message> <condition>...): the condition as if() takes it.
function(expect what)
    if(NOT (${ARGN}))
        message(FATAL_ERROR "windows_e2e ${MODE}: ${what}")
    endif()
endfunction()

function(copy_to dir)
    file(MAKE_DIRECTORY "${dir}")
    file(COPY ${ARGN} DESTINATION "${dir}")
endfunction()

# program_beside_driver(<dir>): tolvex-flash and the driver copied into <dir>; sets `app` to
# the folder and `exe_name` to the program's name.
macro(program_beside_driver dir)
    set(app "${dir}")
    copy_to("${app}" "${FLASH}" "${DRIVER}")
    get_filename_component(exe_name "${FLASH}" NAME)
endmacro()

function(make_sample path)
    get_filename_component(dir "${path}" DIRECTORY)
    get_filename_component(name "${path}" NAME)
    file(MAKE_DIRECTORY "${dir}")
    run(sample WORKING_DIRECTORY "${dir}" COMMAND "${SAMPLE}" ${ARGN} "${name}")
    if(NOT sample_code EQUAL 0 OR NOT EXISTS "${path}")
        message(FATAL_ERROR "windows_e2e: tvu-sample failed: ${sample_output}")
    endif()
endfunction()

if(MODE STREQUAL "safe_search")
    set(app "${WORK}/app")
    set(cwd "${WORK}/downloads")
    copy_to("${app}" "${FLASH}")
    copy_to("${cwd}" "${DRIVER}")
    get_filename_component(exe_name "${FLASH}" NAME)
    make_sample("${cwd}/update.tvu")
    set(ENV{TOLVEX_SIM} "timescale=0")

    # Planted in the folder the user works in: never loaded.
    run(planted WORKING_DIRECTORY "${cwd}" COMMAND "${app}/${exe_name}" update.tvu)
    expect("the planted driver was not refused as \"FTD2XX.DLL not found\" (exit ${planted_code})"
           planted_code EQUAL 10)
    string(FIND "${planted_output}" "FTD2XX.DLL not found" at)
    expect("no \"FTD2XX.DLL not found\" message" NOT at EQUAL -1)

    # The same file beside the executable: loaded, so the refusal above was the search order.
    copy_to("${app}" "${DRIVER}")
    run(beside WORKING_DIRECTORY "${cwd}" COMMAND "${app}/${exe_name}" update.tvu)
    expect("the driver beside the executable did not serve (exit ${beside_code})"
           beside_code EQUAL 0)

elseif(MODE STREQUAL "non_ansi")
    # Greek and CJK; code page 1252 (Wine's default, and most Western PCs') has neither.
    set(folder "${WORK}/Ελληνικά_中文")
    set(app "${folder}/εφαρμογή")
    set(update "${folder}/ενημέρωση_更新.tvu")
    copy_to("${app}" "${FLASH}" "${DRIVER}")
    get_filename_component(exe_name "${FLASH}" NAME)
    make_sample("${WORK}/ascii/sample.tvu" --model 999PRO --payload 1004 --seed 7)
    file(COPY_FILE "${WORK}/ascii/sample.tvu" "${update}")
    windows_path(update_arg "${update}")
    windows_path(flash_image "${WORK}/flash.bin")
    set(ENV{TOLVEX_SIM} "model=pro;timescale=0;flash=${flash_image}")

    run(flash WORKING_DIRECTORY "${WORK}" COMMAND "${app}/${exe_name}" "${update_arg}")
    expect("the update through a non-ANSI path failed (exit ${flash_code})" flash_code EQUAL 0)
    file(READ "${update}" payload OFFSET 16 HEX)
    file(READ "${WORK}/flash.bin" flashed HEX)
    expect("the device does not hold the file's payload" payload STREQUAL flashed)

elseif(MODE STREQUAL "share_read")
    require(PROBE)
    program_beside_driver("${WORK}/app")
    make_sample("${WORK}/update.tvu" --payload 60000)
    windows_path(trace "${WORK}/trace.txt")
    windows_path(release "${WORK}/release")
    # The device holds its answer to block 10 until share_probe has tried the file and
    # created the release file: the transfer is certainly under way while it tries.
    set(ENV{TOLVEX_SIM} "timescale=0;trace=${trace};hold=block:10;hold_file=${release}")
    # The started/finished markers: the simulator's note that it holds the answer, and the
    # verify's write ("XV"); the file closes before the verify.
    windows_path(flash_exe "${app}/${exe_name}")
    run(probe WORKING_DIRECTORY "${WORK}"
        COMMAND "${PROBE}" "${flash_exe}" update.tvu trace.txt "# holding" "58 56" "${release}")
    expect("share check failed (exit ${probe_code})" probe_code EQUAL 0)

elseif(MODE STREQUAL "unit_log")
    require(CHECKER VERSION)
    program_beside_driver("${WORK}/app")
    make_sample("${WORK}/update.tvu" --payload 6000)
    string(TIMESTAMP since "%s" UTC)

    # A single update of the first of two devices, named so that its serial number is known.
    set(ENV{TOLVEX_SIM} "devices=2;bootloaders=2;erase@1=nak;timescale=0;trace=trace.txt")
    run(single WORKING_DIRECTORY "${WORK}"
        COMMAND "${app}/${exe_name}" --device TVX02111 --log units.log update.tvu)
    expect("the single update failed (exit ${single_code})" single_code EQUAL 0)
    # Both devices, each worker writing its own record; the second one's erase fails.
    run(all WORKING_DIRECTORY "${WORK}" COMMAND "${app}/${exe_name}" --all --log units.log update.tvu)
    expect("--all did not end with 19 (exit ${all_code})" all_code EQUAL 19)
    find_program(python NAMES python3 REQUIRED)
    execute_process(COMMAND "${python}" "${CHECKER}" "${WORK}/units.log" "${WORK}/update.tvu"
                            "${VERSION}" "${since}" 0x2111:ok:2 0x2211:erase_failed
                    RESULT_VARIABLE checked OUTPUT_VARIABLE said ERROR_VARIABLE said)
    message(STATUS "${said}")
    expect("the log does not read back as expected" checked EQUAL 0)

    # A folder is no log: refused, and no device opened.
    file(REMOVE "${WORK}/trace.txt")
    file(MAKE_DIRECTORY "${WORK}/folder")
    run(refused WORKING_DIRECTORY "${WORK}" COMMAND "${app}/${exe_name}" --all --log folder update.tvu)
    expect("a folder as the log was not a usage error (exit ${refused_code})" refused_code EQUAL 2)
    string(FIND "${refused_output}" "cannot write records to folder: is a directory" at)
    expect("no word of the log being refused" NOT at EQUAL -1)
    set(trace "")
    if(EXISTS "${WORK}/trace.txt")
        file(READ "${WORK}/trace.txt" trace)
    endif()
    string(FIND "${trace}" "FT_W32_CreateFile" opened)
    expect("a device was opened" opened EQUAL -1)

else()
    message(FATAL_ERROR "windows_e2e: unknown MODE '${MODE}'")
endif()
